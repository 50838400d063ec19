#!/usr/bin/env bash
# Builds the Debian package from this build tree and checks it: its contents, lintian, the
# desktop entry, the AppStream data, the user unit, and the installed program run from the
# unpacked tree.  usage: check_package.sh SOURCE_DIR BUILD_DIR DEMO_SMOKE_TEST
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
  /usr/share/doc/brivel-print/examples/options.conf \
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
if command -v systemd-analyze >/dev/null; then
  # The unit's program is looked up at its installed path: give it the unpacked one.
  mkdir -p "$work/unit"
  sed "s|/usr/bin/brivel-print|$work/root/usr/bin/brivel-print|" \
    "$work/root/usr/lib/systemd/user/brivel-print-headless.service" >"$work/unit/brivel-print-headless.service"
  systemd-analyze verify --man=no "$work/unit/brivel-print-headless.service" >"$work/systemd.log" 2>&1 ||
    { cat "$work/systemd.log"; fail "systemd-analyze verify"; }
else
  skip "systemd-analyze absent : l’unité n’est pas vérifiée"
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
