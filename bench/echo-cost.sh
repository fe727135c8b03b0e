#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cost of the echo line per file: packs and unpacks a tree of many tiny files (50,000 of 0-4 KiB
# by default) headless and with a window on a virtual display (Xvfb with openbox, when installed),
# with each build given, in the same run. Prints the best of RUNS wall times and each build's ratio
# to the first one's.
# Run by hand: bash bench/echo-cost.sh [FILES] [RUNS] BRIXAMO [BRIXAMO...]
set -euo pipefail
files=${1:-50000}
runs=${2:-3}
shift 2
[ $# -ge 1 ] || { echo "usage: $0 FILES RUNS BRIXAMO [BRIXAMO...]" >&2; exit 2; }
work=$(mktemp -d /tmp/brixamo-echo-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/Tree" "$files" <<'PY'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
rng = random.Random(9)
per = 500
for n in range(files):
    folder = os.path.join(root, f"dir{n // per:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"file{n % per:03d}.txt"), "wb") as out:
        out.write(rng.randbytes(rng.randint(0, 4096)) if n % 2 else b"text " * rng.randint(0, 800))
PY

display=""
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
    for n in $(seq 90 199); do [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }; done
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=("$!")
    sleep 1
    DISPLAY=$display openbox >/dev/null 2>&1 &
    pids+=("$!")
    sleep 1
fi

. "$(dirname "$0")/report.sh"

printf '%d files, best of %d runs\n' "$files" "$runs"
printf '%-12s %-9s %10s %10s\n' work mode seconds ratio
for mode in headless window; do
    [ "$mode" = window ] && [ -z "$display" ] && { echo "window: Xvfb or openbox missing, skipped"; continue; }
    for work_kind in pack unpack; do
        first=""
        for exe in "$@"; do
            if [ "$mode" = headless ]; then run=(env -u DISPLAY -u WAYLAND_DISPLAY "$exe"); else run=(env DISPLAY="$display" "$exe"); fi
            if [ "$work_kind" = pack ]; then
                t=$(best 'rm -f "$work/TREE.CAB"' "${run[@]}" "$work/Tree")
            else
                t=$(best 'rm -rf "$work/TREE"' "${run[@]}" "$work/TREE.CAB")
            fi
            [ -z "$first" ] && first=$t
            printf '%-12s %-9s %10.3f %10.2f  %s\n' "$work_kind" "$mode" "$t" "$(echo "$t / $first" | bc -l)" "$exe"
        done
    done
done
