#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs and unpacks a tree of many small text files (50 folders of 60 by default, about 50 MB) with
# Brixamo and with the peers, in the same run, where the cost of each file counts more than that of
# each byte. Prints the best of RUNS times of each and its ratio to the peer's.
# Run by hand: bash bench/many-files.sh [FOLDERS] [FILES_PER_FOLDER] [RUNS] [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folders=${1:-50}
per=${2:-60}
runs=${3:-3}
exe=${4:-$top/build}/brixamo
work=$(mktemp -d /tmp/brixamo-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

# Text-like files of 2 to 31 KB, the same tree for the same arguments.
python3 - "$work/Tree" "$folders" "$per" <<'PY'
import os, random, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
words = [w.encode() for w in "the quick brown fox cabinet folder stream block window jumps over lazy dog\n".split(" ")]
for d in range(folders):
    folder = os.path.join(root, f"dir{d:02d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(per):
        size = rng.randint(2000, 31000)
        data = b" ".join(rng.choice(words) for _ in range(size // 5))[:size]
        with open(os.path.join(folder, f"file{f:03d}.txt"), "wb") as out:
            out.write(data)
PY
files=$(find "$work/Tree" -type f | wc -l)
bytes=$(du -sb "$work/Tree" | cut -f1)
(cd "$work/Tree" && find . -type f | sed 's#^\./##' | sort > "$work/list")

. "$top/bench/report.sh"

ours_pack=$(best 'rm -f "$work/TREE.CAB"' "$exe" "$work/Tree")
peer_pack=$(cd "$work/Tree" && best 'rm -f "$work/peer.cab"' xargs -a "$work/list" -d '\n' gcab -c -z "$work/peer.cab")
ours_unpack=$(best 'rm -rf "$work/TREE"' "$exe" "$work/TREE.CAB")
peer_unpack=$(best 'rm -rf "$work/cabextract"' cabextract -q -d "$work/cabextract" "$work/TREE.CAB")

printf 'tree: %d files in %d folders, %d bytes; best of %d runs\n' "$files" "$folders" "$bytes" "$runs"
print_report
