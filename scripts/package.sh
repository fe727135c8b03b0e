#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package build-deb/brixamo_VERSION_ARCH.deb from this tree: the program and its
# desktop module built alone with Debian's hardening flags and stripped, the installed tree of `cmake --install`, the
# licence as Debian's copyright file, a changelog made from NEWS, and Depends worked out from the
# libraries the program and the module link (dpkg-shlibdeps). Prints the package's path.
# Install it with: apt-get install ./build-deb/brixamo_*.deb      remove: apt-get remove brixamo
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" package
out=$top/build-deb
tree=$out/tree
stage=$out/stage
jobs=${BRIXAMO_JOBS:-$(nproc)}
maintainer="The Brixamo developers <developers@brixamo.org>"

# The program alone, with the flags Debian builds its packages with (fortified, relro, now).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$top" -B "$tree" -DBRIXAMO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$tree" -j "$jobs" --target brixamo brixamo_desktop >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$tree/CMakeCache.txt")
arch=$(dpkg --print-architecture)

rm -rf "$stage"
DESTDIR=$stage cmake --install "$tree" --prefix /usr --strip >/dev/null
doc=$stage/usr/share/doc/brixamo
# The licence goes into copyright, the release notes into the changelog.
rm -f "$doc/LICENSE" "$doc/NEWS"

# copyright, in Debian's machine-readable form: the MIT licence is called Expat there.
{
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: Brixamo"
    echo
    echo "Files: *"
    echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$top/LICENSE")"
    echo "License: Expat"
    # The licence's text after its copyright line; an empty line is a lone "." in this format.
    awk 'seen && !started && /^$/ {next} seen {started=1; print ($0 == "" ? " ." : " " $0)} /^Copyright/ {seen=1}' \
        "$top/LICENSE"
} >"$doc/copyright"

# changelog: each release of NEWS ("1.8 (2026-12-18)" and its underline) as a Debian entry, each
# paragraph or "- " item one "*" item, wrapped to fit the format's lines.
news_items() {  # prints "V DATE" before a release's items, then one item a line
    awk '
        /^[0-9][0-9.]* \([0-9-]+\)$/ { flush(); gsub(/[()]/, ""); print "@release " $0; inrel = 1; next }
        /^=+$/ { next }
        !inrel { next }
        /^$/ { flush(); next }
        /^- / { flush(); item = substr($0, 3); next }
        { sub(/^ +/, ""); item = item == "" ? $0 : item " " $0 }
        END { flush() }
        function flush() { if (item != "") print item; item = "" }
    ' "$top/NEWS"
}
changelog=$doc/changelog
: >"$changelog"
release_end() { [ -n "${1:-}" ] && printf '\n -- %s  %s\n' "$maintainer" "$(TZ=UTC date -R -d "$1")" >>"$changelog"; }
date=""
while IFS= read -r line; do
    if [[ $line == "@release "* ]]; then
        read -r _ v d <<<"$line"
        if [ -n "$date" ]; then release_end "$date"; echo >>"$changelog"; fi
        printf 'brixamo (%s) unstable; urgency=medium\n\n' "$v" >>"$changelog"
        date=$d
        continue
    fi
    fold -s -w 74 <<<"$line" | sed -e 's/ *$//' -e '1s/^/  * /' -e '2,$s/^/    /' >>"$changelog"
done < <(news_items)
release_end "$date"
gzip -9n "$changelog"
gzip -9n "$stage/usr/share/man/man1/brixamo.1"

# What dpkg expects of the tree: directories 755, files 644, programs 755. Dolphin reads a service
# menu in a system folder without the executable bit it wants in a user's own.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod go-w,a+r {} +
chmod 644 "$stage"/usr/share/kio/servicemenus/*.desktop
# The compiler's notes are of no use in a stripped binary.
module=$(find "$stage/usr/lib" -name brixamo-desktop.so)
strip --remove-section=.comment --remove-section=.note "$stage/usr/bin/brixamo" "$module"

# Depends from the libraries of the program and of its module, worked out by dpkg-shlibdeps in a
# source tree of its own. What the module takes from the program itself is found in no library.
shlibs=$out/shlibs
rm -rf "$shlibs" && mkdir -p "$shlibs/debian"
printf 'Source: brixamo\n\nPackage: brixamo\nArchitecture: any\n' >"$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O -e"$stage/usr/bin/brixamo" -e"$module" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no libraries" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: brixamo
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Homepage: https://brixamo.org/
Description: pack and unpack Microsoft Cabinet files
 Brixamo packs a folder with its whole tree into a Microsoft Cabinet beside
 it, compresses a single file into a NAME.EX_ cabinet, and unpacks a cabinet
 into a folder named after it, or back to the one file it holds.
 .
 It takes exactly one path and decides by itself what to do with it. A small
 window shows each file as it goes by, with a Cancel button; without a
 display the same lines go to standard error. File managers (Dolphin, Nemo,
 Caja) offer it on a right click as "Compress to cabinet" and "Extract
 cabinet here".
CONTROL
(cd "$stage" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs -d '\n' md5sum) >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

deb=$out/brixamo_${version}_${arch}.deb
rm -f "$out"/brixamo_*.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
