#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as a user gets it: built from the source package by scripts/package.sh, built
# again from a copy of the tree at another path with other file times (binary packages alone, which
# is what the comparison needs) and found the same byte for byte, listed with dpkg-deb, checked by
# lintian, installed and removed with apt. The install must give every file where its consumer
# looks, with the desktop's caches naming the entry, and the removal must leave /usr as it was.
# Exit 77 (skipped) when this cannot be tried here: not root, no apt, or brixamo already installed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null || skip "no apt or dpkg here"
# Only one run of this test at a time on the machine: each installs into the one /usr.
exec 9>/run/lock/brixamo-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' brixamo 2>/dev/null | grep -q "install ok installed"; then
    skip "brixamo is installed already: removing it would not leave the system as it was"
fi
bash "$top/scripts/deps.sh" package >/dev/null
command -v lintian >/dev/null || skip "lintian is not installed (scripts/deps.sh test)"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
deb=$(bash "$top/scripts/package.sh" | tail -n 1)
out=$(dirname "$deb")
version=$(sed -n 's/^project(Brixamo VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "brixamo_${version}_$arch.deb" ] || fail "package named $deb"
[ "$(cd "$top" && dpkg-parsechangelog -SVersion)" = "$version" ] || fail "debian/changelog does not begin with $version"
for made in "brixamo-dbgsym_${version}_$arch.deb" "brixamo_$version.dsc" "brixamo_${version}_$arch.changes"; do
    [ -f "$out/$made" ] || fail "dpkg-buildpackage made no $made"
done

# Reproducible: the same packages from a copy at another path, its files dated otherwise, built in
# another time zone with another umask.
other=$tmp/another/place/brixamo-copy
mkdir -p "$other"
(cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 -I{} sh -c 'test -e "$1" && printf "%s\0" "$1"' _ {} |
    tar --null -T - -cf -) | tar -C "$other" -xf -
find "$other" -exec touch -h -d '2001-02-03 04:05:06' {} +
again=$( (umask 002 && TZ=Pacific/Auckland bash "$other/scripts/package.sh" -b) | tail -n 1)
for made in "brixamo_${version}_$arch.deb" "brixamo-dbgsym_${version}_$arch.deb"; do
    first=$(sha256sum <"$out/$made")
    second=$(sha256sum <"$(dirname "$again")/$made" 2>/dev/null || echo none)
    [ "$first" = "$second" ] || fail "$made differs between two builds: ${first%% *} and ${second%% *}"
done
rm -rf "$other"

# What it holds.
expected=(
    usr/bin/brixamo "usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/brixamo/brixamo-desktop.so"
    usr/share/applications/brixamo.desktop
    usr/share/kio/servicemenus/brixamo-compress.desktop usr/share/kio/servicemenus/brixamo-extract.desktop
    usr/share/nemo/actions/brixamo-compress.nemo_action usr/share/nemo/actions/brixamo-extract.nemo_action
    usr/share/file-manager/actions/brixamo-compress.desktop usr/share/file-manager/actions/brixamo-extract.desktop
    usr/share/icons/hicolor/scalable/apps/brixamo.svg
    usr/share/man/man1/brixamo.1.gz
    usr/share/metainfo/org.brixamo.Brixamo.metainfo.xml
    usr/share/doc/brixamo/copyright usr/share/doc/brixamo/README
    usr/share/doc/brixamo/changelog.gz usr/share/doc/brixamo/changelog.Debian.gz
)
for size in 16 32 48 64 128 256; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/brixamo.png"); done
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' | grep .)
for f in "${expected[@]}"; do grep -qx "$f" <<<"$listing" || fail "the package lacks $f"; done
files=$(grep -cv '/$' <<<"$listing")
[ "$files" -eq "${#expected[@]}" ] || fail "the package holds $files files, not ${#expected[@]}: $(grep -v '/$' <<<"$listing" | tr '\n' ' ')"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends does not name the toolkit: $(dpkg-deb -f "$deb" Depends)"
# Relations: what makes Caja show the actions, the window's own platform on Wayland, whom it extends.
[ "$(dpkg-deb -f "$deb" Suggests)" = caja-actions ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
[ "$(dpkg-deb -f "$deb" Recommends)" = qt6-wayland ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Enhances)" = "caja, dolphin, nemo" ] || fail "Enhances: $(dpkg-deb -f "$deb" Enhances)"
dpkg-deb -x "$deb" "$tmp/x"
debug=$(dpkg-deb -c "$out/brixamo-dbgsym_${version}_$arch.deb")
for binary in usr/bin/brixamo usr/lib/*/brixamo/brixamo-desktop.so; do
    binary=$(cd "$tmp/x" && echo $binary)
    file -b "$tmp/x/$binary" | grep -q ', stripped' || fail "$binary is not stripped"
    # Its debug information is in the dbgsym package, found by the build id.
    id=$(readelf -n "$tmp/x/$binary" | sed -n 's/.*Build ID: *//p')
    grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$debug" ||
        fail "the dbgsym package has no debug information for $binary"
done
# Built with the flags dpkg-buildflags gives: nothing after them raises the optimisation.
grep -q -- '-O3' "$out/build.log" && fail "the build log shows -O3"
grep -q -- '-O2 -ffile-prefix-map' "$out/build.log" || fail "the build log shows no -O2 from dpkg-buildflags"
# A run without a display loads no toolkit at all: every Qt library is the desktop module's.
readelf -d "$tmp/x/usr/bin/brixamo" | grep -q 'libQt6' && fail "the program itself links the toolkit"
readelf -d "$tmp/x"/usr/lib/*/brixamo/brixamo-desktop.so | grep -q 'libQt6Widgets' ||
    fail "the desktop module does not link the widgets"
zcat "$tmp/x/usr/share/doc/brixamo/changelog.gz" | grep -qx "$version ([0-9-]*)" ||
    fail "the changelog does not describe this release"
! grep -qi 'cmake\|/usr/local' "$tmp/x/usr/share/doc/brixamo/README" || fail "the README is the developers'"

# lintian on everything the build made, the source package too, without overrides.
[ -d "$top/debian/source" ] && [ ! -e "$top/debian/source/lintian-overrides" ] && [ ! -e "$top/debian/brixamo.lintian-overrides" ] ||
    fail "lintian overrides in debian/"
status=0
report=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$out/brixamo_${version}_$arch.changes" 2>&1) || status=$?
report=$(grep -v '^running with root' <<<"$report" || true)
[ $status -eq 0 ] && [ -z "$report" ] || fail "lintian (status $status): $report"

# Install and remove with apt; /usr afterwards as before, and the desktop's caches as before.
snapshot() {
    find /usr -xdev -printf '%p %y %m\n' | sort
    for cache in /usr/share/applications/mimeinfo.cache /usr/share/icons/hicolor/icon-theme.cache; do
        [ -f "$cache" ] && md5sum "$cache"
    done
}
snapshot >"$tmp/before"
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; return 1; }; }
installed=0
cleanup() { [ $installed -eq 1 ] && apt_get remove brixamo; rm -rf "$tmp"; }
trap cleanup EXIT
cp "$deb" "$tmp/"
apt_get install "$tmp/$(basename "$deb")" || fail "apt-get install"
installed=1
[ "$(/usr/bin/brixamo --version | head -n 1)" = "brixamo (Brixamo) $version" ] || fail "the installed program's version"
for f in "${expected[@]}"; do [ -f "/$f" ] || fail "not installed: /$f"; done
# The package's own test (autopkgtest's), on the installed program.
(cd "$tmp" && PATH=/usr/bin:/bin sh "$top/debian/tests/pack-and-unpack" >"$tmp/autopkgtest.log" 2>&1) ||
    fail "debian/tests/pack-and-unpack: $(tail -n 5 "$tmp/autopkgtest.log")"
# The menus in the user's language: the translations merged into what the file managers read.
grep -qx 'Name\[de\]=CAB-Archiv hier entpacken' /usr/share/nemo/actions/brixamo-extract.nemo_action ||
    fail "the installed Nemo action has no German name"
grep -q '^application/vnd.ms-cab-compressed=.*brixamo.desktop' /usr/share/applications/mimeinfo.cache 2>/dev/null ||
    fail "the desktop's MIME cache does not name brixamo.desktop"
if [ -f /usr/share/icons/hicolor/icon-theme.cache ]; then
    grep -qa brixamo /usr/share/icons/hicolor/icon-theme.cache || fail "the icon cache does not hold the icon"
fi
apt_get remove brixamo || fail "apt-get remove"
installed=0
snapshot >"$tmp/after"
if ! diff -u "$tmp/before" "$tmp/after" >"$tmp/diff"; then fail "/usr differs after the removal: $(cat "$tmp/diff")"; fi

if [ $failures -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
[ $failures -eq 0 ]
