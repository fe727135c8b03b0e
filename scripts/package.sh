#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from this tree with the source package in debian/: the tree's files are
# copied into build-deb/brixamo-VERSION/ (so the build leaves this tree as it was) and
# dpkg-buildpackage builds there, with dh, the flags dpkg-buildflags gives and SOURCE_DATE_EPOCH from
# debian/changelog. build-deb/ then holds the source package (.dsc, .tar.xz), brixamo_VERSION_ARCH.deb,
# its debug symbols (brixamo-dbgsym_VERSION_ARCH.deb), the .buildinfo and the .changes. Prints the
# path of the package.
# Usage: scripts/package.sh [-b]    -b: the binary packages alone, no source package
# Install it with: apt-get install ./build-deb/brixamo_*.deb      remove: apt-get remove brixamo
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
what=()
[ "${1:-}" = -b ] && what=(-b)
bash "$top/scripts/deps.sh" package
out=$top/build-deb
version=$(cd "$top" && dpkg-parsechangelog -SVersion)
src=$out/brixamo-$version

# The files a clone of this tree holds, as they are now (changes not yet committed included); a tree
# that is no git checkout is copied whole but for its build trees.
rm -rf "$out" && mkdir -p "$src"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 -I{} sh -c 'test -e "$1" && printf "%s\0" "$1"' _ {} |
        tar --null -T - -cf -) | tar -C "$src" -xf -
else
    tar -C "$top" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$src" -xf -
fi

export DEB_BUILD_OPTIONS="parallel=${BRIXAMO_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}"
(cd "$src" && dpkg-buildpackage -us -uc "${what[@]}") >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log" >&2
    echo "dpkg-buildpackage failed: $out/build.log" >&2
    exit 1
}
echo "$out/brixamo_${version}_$(dpkg --print-architecture).deb"
