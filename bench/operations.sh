#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs and unpacks a generated tree with Brixamo and with the peers, in the same run, and prints
# each time with its ratio to the peer's. Run by hand; README.md here says how.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-3000}
exe=${2:-$top/build}/brixamo
work=$(mktemp -d /tmp/brixamo-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

# A tree of text-like and random files, 0 to 64 KiB, a few hundred per folder.
python3 - "$work/Tree" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
words = [b"cabinet ", b"folder ", b"stream ", b"block ", b"window ", b"\n"]
for i in range(count):
    d = os.path.join(root, f"d{i // 300}", f"s{(i // 50) % 6}")
    os.makedirs(d, exist_ok=True)
    size = rng.choice([0, 100, 2000, 20000, 65536])
    if i % 4 == 0:
        data = rng.randbytes(size)
    else:
        data = b"".join(rng.choice(words) for _ in range(size // 6 + 1))[:size]
    with open(os.path.join(d, f"f{i}.txt"), "wb") as f:
        f.write(data)
PY
bytes=$(du -sb "$work/Tree" | cut -f1)

seconds() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
. "$top/bench/report.sh"

ours_pack=$(seconds "$exe" "$work/Tree")
(cd "$work/Tree" && find . -type f | sed 's#^\./##' > "$work/list")
peer_pack=$(cd "$work/Tree" && seconds xargs -a "$work/list" -d '\n' gcab -c -z "$work/peer.cab")
ours_unpack=$(seconds "$exe" "$work/TREE.CAB")
peer_unpack=$(seconds cabextract -q -d "$work/cabextract" "$work/TREE.CAB")

printf 'tree: %d files, %d bytes\n' "$files" "$bytes"
print_report
