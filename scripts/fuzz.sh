#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (build-fuzz/, clang) and runs one of them for a number of minutes.
# Usage: scripts/fuzz.sh TARGET MINUTES [libFuzzer options...]   TARGET: walk mszip lzx quantum write
# The working corpus is build-fuzz/corpus/TARGET, seeded from tests/fuzz/seeds/TARGET and, when
# ../shared/corpus is there, from its cabinets (whole ones for walk, their data blocks per method for
# the decoders). Findings land in build-fuzz/findings/TARGET; keep each as tests/fuzz/crashes/TARGET/
# so that the test suite replays it. BRIXAMO_JOBS caps the build's jobs (default: every processor)
# and sets how many fuzzing jobs run at once (default: one; the machine is shared).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?target: walk mszip lzx quantum write}
minutes=${2:?minutes}
shift 2
case $target in walk | mszip | lzx | quantum | write) ;; *) echo "unknown target $target" >&2; exit 2 ;; esac

bash "$top/scripts/deps.sh" fuzz
build=$top/build-fuzz
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$build" -DBRIXAMO_FUZZ=ON -DBRIXAMO_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "${BRIXAMO_JOBS:-$(nproc)}" --target "brixamo_fuzz_$target"

corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
if [[ -d $top/tests/fuzz/seeds/$target ]]; then cp -n "$top/tests/fuzz/seeds/$target"/* "$corpus"/ 2>/dev/null || true; fi
shared=$top/../shared/corpus
if [[ -d $shared ]]; then
    python3 - "$target" "$shared" "$corpus" <<'PY'
import hashlib, os, struct, sys
target, shared, out = sys.argv[1:]
method = {"mszip": 1, "quantum": 2, "lzx": 3}.get(target)

def save(data):
    with open(os.path.join(out, "shared-" + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)

def folders(cab):
    # The data blocks of each folder as a raw stream: [cbUncomp - 1][cbData][data] per block.
    if cab[:4] != b"MSCF" or len(cab) < 36:
        return
    cfolders, flags = struct.unpack_from("<HH", cab, 26)
    pos, rdata, rfolder = 36, 0, 0
    if flags & 4:
        rhdr, rfolder, rdata = struct.unpack_from("<HBB", cab, 36)
        pos += 4 + rhdr
    for _ in range(2 * bin(flags & 3).count("1")):
        pos = cab.index(b"\0", pos) + 1
    for _ in range(cfolders):
        start, count, kind = struct.unpack_from("<IHH", cab, pos)
        pos += 8 + rfolder
        stream, p = b"", start
        for _ in range(count):
            if p + 8 + rdata > len(cab):
                break
            _, cb, cu = struct.unpack_from("<IHH", cab, p)
            p += 8 + rdata
            stream += struct.pack("<HH", (cu - 1) % 32768, cb) + cab[p:p + cb]
            p += cb
        yield kind, stream

for root, _, names in os.walk(shared):
    for name in names:
        if not name.lower().endswith(".cab"):
            continue
        cab = open(os.path.join(root, name), "rb").read()
        if target == "walk":
            if len(cab) <= 65536:
                save(cab)
            continue
        if method is None:
            continue
        try:
            for kind, stream in folders(cab):
                if kind & 15 != method or not stream:
                    continue
                bits, level = (kind >> 8) & 31, (kind >> 4) & 15
                head = (bits - 15) if method == 3 else ((bits - 10) | ((level - 1) & 7) << 4) if method == 2 else 0
                save(bytes([head & 0x7F]) + stream[:65536])
        except (struct.error, ValueError):
            pass
PY
fi
# Several jobs fuzz side by side over the one corpus, each logging to fuzz-N.log in findings/.
jobs=${BRIXAMO_JOBS:-1}
parallel=()
if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
cd "$findings"
exec nice -n 10 "$build/brixamo_fuzz_$target" -max_total_time=$((minutes * 60)) -max_len=65536 "${parallel[@]}" \
    -artifact_prefix="$findings/" -print_final_stats=1 "$@" "$corpus"
