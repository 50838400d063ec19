#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from this build tree and checks it: its contents, lintian, the
# desktop entry, the AppStream data, the units and their example drop-ins, the service user, the
# maintainer scripts, the operator's command, and the installed program run from the unpacked
# tree.  usage: check_package.sh SOURCE_DIR BUILD_DIR DEMO_SMOKE_TEST
set -uo pipefail
source_dir=$1
build_dir=$2
demo_smoke=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "ÉCHEC : $*"; failures=$((failures + 1)); }
skip() { echo "IGNORÉ : $*"; }

if ! command -v cpack >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  skip "cpack ou dpkg-shlibdeps absent (paquet dpkg-dev) : pas de paquet à vérifier"
  exit 0
fi

(cd "$build_dir" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  fail "cpack"
  exit 1
}
deb=$(ls "$work"/out/brivel-print_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { fail "aucun paquet produit"; exit 1; }
echo "paquet : $(basename "$deb")"
case "$(basename "$deb")" in
  brivel-print_*-1_*.deb) ;;
  *) fail "nom du paquet inattendu : $(basename "$deb")" ;;
esac

# Contents: every file an installation needs, and nothing of the build folder.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
for path in \
  /usr/bin/brivel-print /usr/bin/brivel-label /usr/libexec/brivel-print/brivel-label-worker \
  /usr/lib/brivel-print/libbrivel-app.so \
  /usr/share/applications/fr.brivel.rirazirizez.desktop \
  /usr/share/metainfo/fr.brivel.rirazirizez.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/fr.brivel.rirazirizez.svg \
  /usr/share/icons/hicolor/48x48/apps/fr.brivel.rirazirizez.png \
  /usr/share/icons/hicolor/256x256/apps/fr.brivel.rirazirizez.png \
  /usr/lib/udev/rules.d/60-brivel-print.rules \
  /usr/lib/systemd/user/brivel-print-headless.service \
  /usr/lib/systemd/system/brivel-print-station.service /usr/lib/sysusers.d/brivel-print.conf \
  /usr/sbin/brivel-print-station /usr/share/man/man8/brivel-print-station.8.gz \
  /usr/share/doc/brivel-print/examples/options.conf \
  /usr/share/doc/brivel-print/examples/station-options.conf \
  /usr/share/doc/brivel-print/examples/encryption.conf \
  /usr/libexec/brivel-print/brivel-print-keyring-check \
  /usr/share/man/man1/brivel-print.1.gz /usr/share/man/man1/brivel-label.1.gz \
  /usr/share/doc/brivel-print/copyright /usr/share/doc/brivel-print/changelog.Debian.gz; do
  grep -qxF "$path" "$work/contents" || fail "absent du paquet : $path"
done
if grep -q "$build_dir\|/tests/\|brivel-test-\|brivel-screenshots" "$work/contents"; then
  fail "le paquet contient des fichiers de construction ou d’essai"
fi
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
for depends in qml6-module-qtquick-controls fonts-urw-base35 qt6-translations-l10n libqpdf libpoppler-cpp libusb-1.0 libqt6keychain; do
  grep -q "^Depends:.*$depends" "$work/control/control" || fail "dépendance absente : $depends"
done

if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian"; }
else
  skip "lintian absent"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/fr.brivel.rirazirizez.desktop" ||
    fail "desktop-file-validate"
else
  skip "desktop-file-validate absent (paquet desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/fr.brivel.rirazirizez.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; fail "appstreamcli validate"; }
else
  skip "appstreamcli absent (paquet appstream)"
fi
# The units as systemd reads them, with their program at its unpacked path and their manual
# page from the package. verify exits 0 on an unknown key or a bad value: any line it prints fails.
system_unit=brivel-print-station.service
user_unit=brivel-print-headless.service
mkdir -p "$work/units/system" "$work/units/user"
sed "s|/usr/bin/brivel-print|$work/root/usr/bin/brivel-print|" \
  "$work/root/usr/lib/systemd/system/$system_unit" >"$work/units/system/$system_unit"
sed "s|/usr/bin/brivel-print|$work/root/usr/bin/brivel-print|; s|/usr/libexec/brivel-print/|$work/root/usr/libexec/brivel-print/|" \
  "$work/root/usr/lib/systemd/user/$user_unit" >"$work/units/user/$user_unit"
examples="$work/root/usr/share/doc/brivel-print/examples"
# verify_unit UNIT_FILE [DROP_IN]: what systemd-analyze verify says of it, DROP_IN beside it.
verify_unit() {
  local dir
  dir=$(mktemp -d "$work/verify.XXXXXX")
  cp "$1" "$dir/"
  if [ $# -gt 1 ]; then
    mkdir "$dir/$(basename "$1").d" && cp "$2" "$dir/$(basename "$1").d/"
  fi
  MANPATH="$work/root/usr/share/man" systemd-analyze verify --man=yes "$dir/$(basename "$1")" 2>&1
}
# An Environment= line whose value has a space outside quotes is two assignments to systemd.
unquoted_environment() { grep -E '^[[:space:]]*Environment=[^"'\'']*[[:space:]]' "$1"; }
for dropin in station-options.conf options.conf encryption.conf; do
  if unquoted_environment "$examples/$dropin"; then
    fail "$dropin : affectation Environment= sans guillemets"
  fi
done
printf '[Service]\nEnvironment=BRIVEL_PRINT_OPTIONS=--paper-ready --automatic\n' >"$work/unquoted.conf"
unquoted_environment "$work/unquoted.conf" >/dev/null || fail "la recherche des affectations sans guillemets ne voit pas la faute"
if command -v systemd-analyze >/dev/null; then
  for pair in "system/$system_unit:station-options.conf" "system/$system_unit:encryption.conf" \
    "user/$user_unit:options.conf"; do
    unit=${pair%%:*} dropin=${pair#*:}
    out=$(verify_unit "$work/units/$unit" "$examples/$dropin")
    [ -z "$out" ] || { echo "$out"; fail "systemd-analyze verify : $unit avec $dropin"; }
  done
  # The same reading sees an unquoted assignment: the check above can fail.
  verify_unit "$work/units/system/$system_unit" "$work/unquoted.conf" |
    grep -q "Invalid environment assignment" ||
    fail "systemd-analyze verify ne signale pas une affectation Environment= sans guillemets"
  # Exposure 3.0 or lower ("OK") for the system service.
  if systemd-analyze security --offline=true --threshold=30 "$work/units/system/$system_unit" \
    >"$work/security.log" 2>&1; then
    grep "Overall exposure level" "$work/security.log"
  else
    grep -v '^✓' "$work/security.log"
    fail "systemd-analyze security : exposition au-dessus de 3,0"
  fi
else
  skip "systemd-analyze absent (paquet systemd) : les unités ne sont pas vérifiées"
fi
grep -qx 'User=brivel-print' "$work/units/system/$system_unit" || fail "$system_unit : User= n’est pas brivel-print"
# What a restart cannot mend is not restarted: a set-up to correct (78), a refused command line
# or a second station (1), a bad option value (2); a passing failure (75) is.
for unit in "system/$system_unit" "user/$user_unit"; do
  prevented=" $(sed -n 's/^RestartPreventExitStatus=//p' "$work/units/$unit" | tr '\n' ' ') "
  for code in 1 2 78; do
    case $prevented in *" $code "*) ;; *) fail "$unit : RestartPreventExitStatus= sans $code" ;; esac
  done
  case $prevented in *" 75 "*) fail "$unit : le code 75 (panne passagère) n’est pas relancé" ;; esac
done
# A line written without a weight (a sentence that ends the program, on the error output) is
# an error in the journal.
for unit in "system/$system_unit" "user/$user_unit"; do
  grep -qx 'SyslogLevel=err' "$work/units/$unit" || fail "$unit : les lignes sans poids ne sont pas des erreurs (SyslogLevel=err)"
done
# The control socket in the run-time folder is reachable by the service's group, not by others.
grep -qx 'RuntimeDirectoryMode=0750' "$work/units/system/$system_unit" ||
  fail "$system_unit : le dossier d’exécution n’est pas 0750 (groupe du service)"
grep -q '^ExecCondition=/usr/libexec/brivel-print/brivel-print-keyring-check \$BRIVEL_PRINT_OPTIONS$' \
  "$work/root/usr/lib/systemd/user/$user_unit" || fail "$user_unit : le trousseau n’est pas vérifié avant le démarrage"
if command -v systemd-sysusers >/dev/null; then
  # The sysusers.d entry makes the user of the unit, with its group and home.
  mkdir -p "$work/sysroot/etc"
  systemd-sysusers --root="$work/sysroot" "$work/root/usr/lib/sysusers.d/brivel-print.conf" \
    >"$work/sysusers.log" 2>&1 || { cat "$work/sysusers.log"; fail "systemd-sysusers"; }
  grep -q '^brivel-print:x:[0-9]*:[0-9]*:[^:]*:/var/lib/brivel-print:' "$work/sysroot/etc/passwd" ||
    fail "systemd-sysusers ne crée pas l’utilisateur brivel-print"
  grep -q '^brivel-print:' "$work/sysroot/etc/group" || fail "systemd-sysusers ne crée pas le groupe brivel-print"
else
  skip "systemd-sysusers absent : le fichier sysusers.d n’est pas vérifié"
fi
rule="$work/root/usr/lib/udev/rules.d/60-brivel-print.rules"
grep -q 'TAG+="uaccess"' "$rule" || fail "la règle udev ne donne plus l’imprimante à l’utilisateur de la session"
grep -q 'GROUP="brivel-print", MODE="0660"' "$rule" || fail "la règle udev ne donne pas l’imprimante au groupe brivel-print"

# The maintainer scripts: valid shell, and the station is never enabled or started by them.
for script in postinst prerm postrm; do
  [ -f "$work/control/$script" ] || { fail "script $script absent du paquet"; continue; }
  sh -n "$work/control/$script" || fail "script $script : erreur de syntaxe"
done
if grep -En '^[^#]*(deb-systemd-helper[[:space:]]+enable|deb-systemd-invoke[[:space:]]+start|systemctl[^#]*[[:space:]](enable|start)[[:space:]])' \
  "$work/control/postinst"; then
  fail "postinst active ou démarre le poste"
fi

# A purge leaves nothing that the package or its documented commands made for the station
# service, and nothing else goes; a removal keeps the administrator's settings.
cat >"$work/deb-systemd-helper" <<'STUB'
#!/bin/sh
exit 0
STUB
chmod +x "$work/deb-systemd-helper"
for action in remove purge; do
  purge_root=$work/purge-$action
  mkdir -p "$purge_root/etc/systemd/system/multi-user.target.wants" \
    "$purge_root/etc/systemd/system/brivel-print-station.service.d" "$purge_root/etc/credstore.encrypted" \
    "$purge_root/var/lib/brivel-print" "$purge_root/var/cache/brivel-print"
  ln -s /usr/lib/systemd/system/brivel-print-station.service \
    "$purge_root/etc/systemd/system/multi-user.target.wants/brivel-print-station.service"
  ln -s /usr/lib/systemd/system/ssh.service "$purge_root/etc/systemd/system/multi-user.target.wants/ssh.service"
  cp "$examples/station-options.conf" "$examples/encryption.conf" \
    "$purge_root/etc/systemd/system/brivel-print-station.service.d/"
  echo key >"$purge_root/etc/credstore.encrypted/brivel-print-state-key"
  echo state >"$purge_root/var/lib/brivel-print/brivel_print_connections_v1"
  DPKG_ROOT=$purge_root PATH="$work:$PATH" sh "$work/control/postrm" "$action" ||
    fail "postrm $action : échec"
  left=$(cd "$purge_root" && find . -path '*brivel-print*' | sort | tr '\n' ' ')
  if [ "$action" = purge ] && [ -n "$left" ]; then
    fail "postrm purge laisse : $left"
  fi
  if [ "$action" = remove ]; then
    [ -L "$purge_root/etc/systemd/system/multi-user.target.wants/brivel-print-station.service" ] &&
      [ -f "$purge_root/etc/systemd/system/brivel-print-station.service.d/station-options.conf" ] &&
      [ -f "$purge_root/etc/credstore.encrypted/brivel-print-state-key" ] ||
      fail "postrm remove efface les réglages de l’administrateur"
  fi
  [ -L "$purge_root/etc/systemd/system/multi-user.target.wants/ssh.service" ] ||
    fail "postrm $action efface un lien d’un autre service"
done

# The operator's command: usage and refusals, without touching the system.
station="$work/root/usr/sbin/brivel-print-station"
sh -n "$station" || fail "brivel-print-station : erreur de syntaxe"
if command -v shellcheck >/dev/null; then
  shellcheck -s sh "$station" "$work/control/postinst" "$work/control/prerm" "$work/control/postrm" ||
    fail "shellcheck"
else
  skip "shellcheck absent : brivel-print-station n’est pas analysé"
fi
for args in "" "fly" "status extra" "status --json extra" "pause now" "retry --json" "pair" "pair --replace-state" "pair -x"; do
  # shellcheck disable=SC2086
  "$station" $args >"$work/station.out" 2>&1
  rc=$?
  [ "$rc" -eq 2 ] && grep -q '^Utilisation : brivel-print-station' "$work/station.out" ||
    { cat "$work/station.out"; fail "brivel-print-station $args : pas d’aide (code $rc au lieu de 2)"; }
done
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  # As nobody, who must reach the unpacked command.
  command -v setpriv >/dev/null && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups) &&
    chmod go+x "$work"
fi
if [ "$(id -u)" -ne 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  for args in "pair brivelprint://connect?x" "key" "checked" "status --json"; do
    # shellcheck disable=SC2086
    "${as_user[@]}" "$station" $args >"$work/station.out" 2>&1
    rc=$?
    [ "$rc" -eq 1 ] && grep -q 'doit être lancée par root' "$work/station.out" ||
      { cat "$work/station.out"; fail "brivel-print-station $args sans root : pas de refus (code $rc)"; }
  done
else
  skip "setpriv absent : le refus sans root n’est pas vérifié"
fi

# The operator's command against a stand-in for systemd: what it asks systemd to run, what it
# says. The stand-ins log their calls and answer as the FAKE_* variables say.
fake=$work/fake
mkdir -p "$fake/bin"
cat >"$fake/bin/systemctl" <<'STUB'
#!/bin/sh
echo "systemctl $*" >>"$FAKE/calls"
case "$1 $2" in
  "show -P")
    case $3 in
      Environment) printf '%s\n' "$FAKE_ENV" ;;
      InvocationID) echo "${FAKE_INVOCATION-}" ;;
      ActiveState) echo "${FAKE_STATE:-inactive}" ;;
      SubState) echo "${FAKE_SUB:-dead}" ;;
      LoadState) echo loaded ;;
      StatusText) echo "${FAKE_STATUS-}" ;;
      ExecMainCode) echo "${FAKE_CODE:-0}" ;;
      ExecMainStatus) echo "${FAKE_EXIT:-0}" ;;
      ExecMainStartTimestamp) echo "Tue 2027-01-05 04:00:00 UTC" ;;
    esac ;;
  "is-active --quiet") exit 3 ;;
  is-active*) echo "${FAKE_STATE:-inactive}"; [ "${FAKE_STATE:-inactive}" = active ] || exit 3 ;;
  is-enabled*) exit 1 ;;
  "stop brivel-print-station-pair.service") : >"$FAKE/stopped" ;;
esac
exit 0
STUB
cat >"$fake/bin/systemd-run" <<'STUB'
#!/bin/sh
printf '%s\n' "$@" >"$FAKE/run.args"
case $FAKE_RUN in
  ok) echo "Poste associé : Atelier Dupont · Poste atelier." ;;
  unreadable)
    echo "Association impossible : L’état enregistré dans /var/lib/brivel-print/brivel_print_connections_v1 est illisible : il n’est pas chiffré alors qu’une clé de chiffrement est fournie."
    exit 1 ;;
  wait)
    # Runs until the operator's command stops the pairing unit, as systemd would end it.
    : >"$FAKE/running"
    while [ ! -e "$FAKE/stopped" ]; do sleep 0.05; done
    exit 1 ;;
esac
STUB
cat >"$fake/bin/busctl" <<'STUB'
#!/bin/sh
echo "${FAKE_KEY:-a(ss) 0}"
STUB
cat >"$fake/bin/journalctl" <<'STUB'
#!/bin/sh
printf '%s\n' "$@" >"$FAKE/journal.args"
echo "2027-01-05T04:00:01+0000 vm brivel-print[12]: Imprimante : Imprimante déconnectée."
STUB
cat >"$fake/bin/runuser" <<'STUB'
#!/bin/sh
printf '%s\n' "$@" >"$FAKE/control.args"
echo "En marche · en attente de travaux"
exit "${FAKE_CONTROL:-0}"
STUB
cat >"$fake/bin/id" <<'STUB'
#!/bin/sh
case ${1-} in
  -u) echo "${FAKE_UID:-0}" ;;
  -un) echo "${FAKE_USER:-root}" ;;
  -Gn) echo "${FAKE_GROUPS:-root}" ;;
esac
exit 0
STUB
chmod -R go+rX "$fake" && chmod +x "$fake"/bin/*
token=S3cr3tPa1r1ngT0ken
link="brivelprint://connect?instance=https%3A%2F%2Fbrivel.example&pairing_token=$token"
# fake_station ARGS…: the operator's command with the stand-ins, its words in $fake/out.
fake_station() {
  rm -f "$fake"/calls "$fake"/*.args "$fake/stopped" "$fake/running"
  env PATH="$fake/bin:$PATH" FAKE="$fake" \
    FAKE_ENV='XDG_RUNTIME_DIR=/run/brivel-print/private "BRIVEL_PRINT_OPTIONS=--paper-ready --extra-ca /etc/brivel/ca.pem" https_proxy=http://proxy:3128' \
    "$station" "$@" >"$fake/out" 2>&1
}
# The pairing: the service's options and environment, a fixed description without the link.
FAKE_RUN=ok fake_station pair "$link" || { cat "$fake/out"; fail "brivel-print-station pair : échec avec un systemd qui réussit"; }
args=$fake/run.args
grep -qx -- "--description=Brivel Print : association du poste" "$args" ||
  fail "pair : la description de l’association n’est pas celle attendue"
[ "$(grep -c -- "$token" "$args")" -eq 1 ] && grep -x -A1 -- --pair "$args" | grep -qxF -- "$link" ||
  fail "pair : le jeton d’association paraît ailleurs que dans l’argument de --pair"
if grep -q -- "$token" "$fake/out" "$fake/calls"; then fail "pair : le jeton d’association est affiché ou transmis à systemctl"; fi
grep -x -A1 -- --extra-ca "$args" | grep -qx /etc/brivel/ca.pem && grep -qx -- --paper-ready "$args" ||
  fail "pair : les options du service (--extra-ca) ne sont pas reprises"
grep -qx -- "--setenv=https_proxy=http://proxy:3128" "$args" && grep -qx -- --pair-only "$args" &&
  grep -qx -- "--uid=brivel-print" "$args" && grep -qx -- "--unit=brivel-print-station-pair.service" "$args" ||
  { cat "$args"; fail "pair : l’association ne tourne pas comme le service"; }
if grep -qx -- --replace-state "$args"; then fail "pair : --replace-state transmis sans être demandé"; fi
FAKE_RUN=ok fake_station pair --replace-state "$link"
grep -qx -- --replace-state "$fake/run.args" || fail "pair --replace-state : l’option n’est pas transmise au programme"
# An unreadable state: the way out, in words.
FAKE_RUN=unreadable fake_station pair "$link"
rc=$?
[ "$rc" -eq 1 ] && grep -q "brivel-print-station pair --replace-state 'LIEN'" "$fake/out" ||
  { cat "$fake/out"; fail "pair : état illisible sans l’issue --replace-state (code $rc)"; }
# Ctrl-C during the pairing stops the pairing unit, not only systemd-run.
rm -f "$fake/stopped" "$fake/running"
# With job control, as from a terminal: a job started in the background without it ignores SIGINT.
set -m
env PATH="$fake/bin:$PATH" FAKE="$fake" FAKE_RUN=wait FAKE_ENV= "$station" pair "$link" >"$fake/out" 2>&1 &
pairing=$!
set +m
for _ in $(seq 200); do [ -e "$fake/running" ] && break; sleep 0.05; done
kill -INT "$pairing"
wait "$pairing"
rc=$?
[ "$rc" -eq 130 ] && grep -qx "systemctl stop brivel-print-station-pair.service" "$fake/calls" ||
  { cat "$fake/out"; fail "pair : Ctrl-C n’arrête pas l’association (code $rc)"; }
# status: the alerts of the current run only, the station's own account, a failed run's reason.
FAKE_STATE=active FAKE_SUB=running FAKE_INVOCATION=0a1b2c FAKE_STATUS="En attente de travaux" fake_station status
grep -qx "_SYSTEMD_INVOCATION_ID=0a1b2c" "$fake/journal.args" && grep -qx "INVOCATION_ID=0a1b2c" "$fake/journal.args" ||
  { cat "$fake/journal.args"; fail "status : les alertes ne sont pas limitées à l’exécution en cours"; }
grep -q "^Poste (commande) : En marche" "$fake/out" && grep -qx -- --control "$fake/control.args" ||
  { cat "$fake/out"; fail "status : l’état donné par le poste n’est pas affiché"; }
FAKE_STATE=failed FAKE_SUB=failed FAKE_CODE=1 FAKE_EXIT=78 FAKE_INVOCATION=0a1b2c fake_station status
grep -q "code 78, réglage à corriger" "$fake/out" || { cat "$fake/out"; fail "status : la raison de l’arrêt (78) n’est pas dite"; }
if [ ${#as_user[@]} -gt 0 ]; then
  env PATH="$fake/bin:$PATH" FAKE="$fake" FAKE_UID=65534 FAKE_USER=nobody FAKE_GROUPS=nogroup \
    FAKE_INVOCATION=0a1b2c "${as_user[@]}" "$station" status >"$fake/out" 2>&1
  grep -q "Dernières alertes : illisibles pour nobody" "$fake/out" ||
    { cat "$fake/out"; fail "status : un journal illisible n’est pas dit"; }
fi
# The control commands run the program as the service's user, on its state folder; its exit
# status is theirs.
for command in checked archive pause resume retry "status --json"; do
  # shellcheck disable=SC2086
  FAKE_CONTROL=69 fake_station $command
  rc=$?
  [ "$rc" -eq 69 ] && [ "$(tr '\n' ' ' <"$fake/control.args")" = "-u brivel-print -- env HOME=/var/lib/brivel-print RUNTIME_DIRECTORY=/run/brivel-print XDG_RUNTIME_DIR=/run/brivel-print/private /usr/bin/brivel-print --control $command --state-dir /var/lib/brivel-print " ] ||
    { cat "$fake/control.args"; fail "brivel-print-station $command : commande du poste inattendue (code $rc)"; }
done

# The user unit's keyring check, against a stand-in for the session bus: the collection behind
# the alias « default » decides; a station with its own state folder needs none.
keyring_check="$work/root/usr/libexec/brivel-print/brivel-print-keyring-check"
cat >"$fake/bin/busctl" <<'STUB'
#!/bin/sh
echo "busctl $*" >>"$FAKE/calls"
[ "$FAKE_ALIAS" = fails ] && { echo "Failed to connect to bus" >&2; exit 1; }
echo "o \"$FAKE_ALIAS\""
STUB
while IFS='|' read -r alias options journal expected words; do
  rm -f "$fake/calls"
  # shellcheck disable=SC2086
  env PATH="$fake/bin:$PATH" FAKE="$fake" FAKE_ALIAS="$alias" JOURNAL_STREAM="$journal" \
    sh "$keyring_check" $options >"$fake/out" 2>&1
  rc=$?
  if [ "$rc" -ne "$expected" ] || { [ -n "$words" ] && ! grep -q -- "$words" "$fake/out"; } ||
    { [ -z "$words" ] && [ -s "$fake/out" ]; }; then
    cat "$fake/out"; fail "brivel-print-keyring-check $alias $options : code $rc, attendu $expected"
  fi
done <<'CASES'
/org/freedesktop/secrets/collection/login|--paper-ready||0|
/|--paper-ready --automatic||1|^Trousseau inutilisable
/|--paper-ready|8:1|1|^<3>Trousseau inutilisable
/|--paper-ready|8:1|1|^<3>Pour ce poste : ouvrir une session
fails|||1|^Trousseau injoignable
/|--state-dir /home/marie/state||0|
/|--automatic --state-dir=/srv/state||0|
CASES

# The installed program runs from its own tree, without the build folder.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/home/runtime" XDG_DATA_HOME="$work/home/data"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/brivel-print" --help >"$work/help.txt" 2>&1 ||
  { cat "$work/help.txt"; fail "brivel-print --help installé"; }
grep -q -- "--headless" "$work/help.txt" || fail "brivel-print --help n’affiche pas les options"
"$work/root/usr/bin/brivel-label" calibration -o "$work/calibration.pdf" >/dev/null 2>&1 ||
  fail "brivel-label calibration installé"
"$work/root/usr/bin/brivel-label" check "$work/calibration.pdf" >/dev/null 2>&1 ||
  fail "brivel-label check installé"
if ldd "$work/root/usr/bin/brivel-print" | grep -q "$build_dir"; then
  fail "le programme installé charge une bibliothèque du dossier de construction"
fi
BRIVEL_PRINT_UNDER_TEST="$work/root/usr/bin/brivel-print" "$demo_smoke" >"$work/smoke.log" 2>&1 ||
  { cat "$work/smoke.log"; fail "démonstration du programme installé"; }

[ "$failures" -eq 0 ] && echo "paquet vérifié" || exit 1
