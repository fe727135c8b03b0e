#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts the licence's SPDX line at the top of every C++, shell, CMake and Python file of the tree
# (what git tracks or would track, so build trees are left alone) that lacks one:
# "// SPDX-License-Identifier: MIT" as the first line of a .cpp or .h (so before "#pragma once"),
# and the "#" form after the "#!" line, if any, of the others. Running it again changes nothing.
# Usage: scripts/spdx.sh          add the line where it is missing
#        scripts/spdx.sh --check  only list the files that lack it; exit 1 when there is one
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = --check ] && check=1
tag="SPDX-License-Identifier: MIT"

# The comment marker a file takes, or nothing when the file is of no kind named above.
marker() {
    case "$1" in
    *.cpp | *.h) echo "//" ;;
    *.sh | *.py | *.cmake | CMakeLists.txt | */CMakeLists.txt) echo "#" ;;
    *)
        # Scripts without an extension (.ci/run) are known by their "#!" line.
        if head -n 1 -- "$1" | grep -Eq '^#!.*\b(ba|da|z)?sh\b|^#!.*python'; then echo "#"; fi
        ;;
    esac
}

missing=0
while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    mark=$(marker "$file")
    [ -n "$mark" ] || continue
    # Already there: in the first lines, after a "#!" line or an XML-style prologue at most.
    head -n 3 -- "$file" | grep -q "$tag" && continue
    missing=1
    if [ $check -eq 1 ]; then
        echo "no SPDX line: $file"
        continue
    fi
    tmp=$(mktemp "$file.XXXXXX")
    if [ "$mark" = "#" ] && head -n 1 -- "$file" | grep -q '^#!'; then
        { head -n 1 -- "$file"; echo "# $tag"; tail -n +2 -- "$file"; } >"$tmp"
    else
        { echo "$mark $tag"; cat -- "$file"; } >"$tmp"
    fi
    chmod --reference="$file" "$tmp"
    mv -- "$tmp" "$file"
    echo "added: $file"
done < <(git ls-files -z --cached --others --exclude-standard)
[ $check -eq 1 ] && exit $missing
exit 0
