#!/usr/bin/env bash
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
sed "s|/usr/bin/brivel-print|$work/root/usr/bin/brivel-print|" \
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

# The operator's command: usage and refusals, without touching the system.
station="$work/root/usr/sbin/brivel-print-station"
sh -n "$station" || fail "brivel-print-station : erreur de syntaxe"
if command -v shellcheck >/dev/null; then
  shellcheck -s sh "$station" "$work/control/postinst" "$work/control/prerm" "$work/control/postrm" ||
    fail "shellcheck"
else
  skip "shellcheck absent : brivel-print-station n’est pas analysé"
fi
for args in "" "fly" "status extra"; do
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
  for args in "pair brivelprint://connect?x" "key"; do
    # shellcheck disable=SC2086
    "${as_user[@]}" "$station" $args >"$work/station.out" 2>&1
    rc=$?
    [ "$rc" -eq 1 ] && grep -q 'doit être lancée par root' "$work/station.out" ||
      { cat "$work/station.out"; fail "brivel-print-station $args sans root : pas de refus (code $rc)"; }
  done
else
  skip "setpriv absent : le refus sans root n’est pas vérifié"
fi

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
