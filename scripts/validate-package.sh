#!/usr/bin/env bash
# Builds the Debian package (make package, in build-pkg) and checks it with the desktop's and
# Debian's own validators: desktop-file-validate on the menu entry and on a launcher written by the
# program's code, appstreamcli on the metainfo, lintian on the package, man on the manual page, and
# the package's file list. Exits non-zero at the first failed check.
set -euo pipefail
cd "$(dirname "$0")/.."

PELLOW_EXTRA_PACKAGES="desktop-file-utils appstream lintian man-db ${PELLOW_EXTRA_PACKAGES:-}" \
    ./scripts/install-deps.sh

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

step "Building the package"
rm -f build-pkg/pellow3_*.deb
make package
cmake --build build-pkg --target pellow3_make_launcher
debs=(build-pkg/pellow3_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in build-pkg"
deb=${debs[0]}
echo "$deb"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
dpkg-deb -x "$deb" "$root"

step "Files in the package"
app_id=jp.orvelle.Pellow3
expected=(
    usr/bin/pellow3
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
    usr/share/man/man1/pellow3.1.gz
    usr/share/doc/pellow3/copyright
    usr/share/doc/pellow3/changelog.gz
)
expected+=(usr/share/icons/hicolor/scalable/apps/$app_id.svg)
for size in 16 32 48 128 256; do
    expected+=(usr/share/icons/hicolor/${size}x$size/apps/$app_id.png)
done
for f in "${expected[@]}"; do
    [ -f "$root/$f" ] || fail "missing in the package: /$f"
    echo "/$f"
done
[ -x "$root/usr/bin/pellow3" ] || fail "/usr/bin/pellow3 is not executable"
! readelf -S "$root/usr/bin/pellow3" | grep -q '\.symtab' || fail "/usr/bin/pellow3 is not stripped"
dpkg-deb -f "$deb" Package Version Depends Recommends

step "desktop-file-validate: the menu entry"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
echo ok

step "desktop-file-validate: a launcher for the setting 'Backup \"2026\" 100% \$HOME'"
home=$tmp/home
mkdir -p "$home/Desktop"
launcher=$(HOME=$home XDG_CONFIG_HOME=$home/.config \
    build-pkg/packaging/pellow3_make_launcher /usr/bin/pellow3 'Backup "2026" 100% $HOME')
cat "$launcher"
desktop-file-validate "$launcher"
echo ok

step "appstreamcli validate: the metainfo"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"

step "lintian: the package (errors fail, warnings are listed)"
status=0
lintian --display-info --fail-on error "$deb" >"$tmp/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$tmp/lintian.txt" || true
[ "$status" -eq 0 ] || fail "lintian reports errors"
echo "lintian: no errors, $(grep -c '^W:' "$tmp/lintian.txt" || true) warning(s)"

step "man: the manual page renders without warnings"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l \
    "$root/usr/share/man/man1/pellow3.1.gz" 2>&1 >"$tmp/pellow3.txt")
[ -z "$man_warnings" ] || fail "man: $man_warnings"
[ -s "$tmp/pellow3.txt" ] || fail "man rendered nothing"
sed -n '1,8p' "$tmp/pellow3.txt"
echo ...

step "All checks passed: $deb"
