#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sizes and compression times of the writer's MSZIP for zlib settings, on trees made by
# bench/pack-workloads.sh: each 32 KiB block a raw deflate stream with the folder's previous 32 KiB
# as preset dictionary, 8 + 2 bytes of block framing, a stored block where deflate does not shrink,
# a new folder at a file boundary every FOLDER_MIB MiB (0: one folder). Prints one row per setting,
# with the size against a cabinet of the same tree (WORK/NAME-gcab.cab) when there is one.
# Usage: [LEVELS='5 6 7 8 9'] [MEMS='8 9'] [STRATEGIES='default filtered'] \
#        bench/pack-levels.sh WORK [FOLDER_MIB...]   (default: 0)
set -euo pipefail
work=${1:?usage: pack-levels.sh WORK [FOLDER_MIB...]}
shift
python3 - "$work" "${@:-0}" <<'PY'
import os, sys, time, zlib
from multiprocessing import Pool
work, folder_mibs = sys.argv[1], [int(x) for x in sys.argv[2:]]
BLOCK, HIST = 32768, 32768
strategies = {'default': zlib.Z_DEFAULT_STRATEGY, 'filtered': zlib.Z_FILTERED}
levels = [int(x) for x in os.environ.get('LEVELS', '5 6 7 8 9').split()]
mems = [int(x) for x in os.environ.get('MEMS', '8 9').split()]
chosen = os.environ.get('STRATEGIES', 'default filtered').split()

def tree(name):
    root = os.path.join(work, name)
    paths = []
    for d, subs, files in os.walk(root):
        subs.sort()
        paths += [os.path.join(d, f) for f in sorted(files)]
    return [(os.path.relpath(p, root), open(p, 'rb').read()) for p in paths]

def folders(files, folder_bytes):
    out, cur = [], bytearray()
    for _, data in files:
        if folder_bytes and cur and len(cur) + len(data) > folder_bytes:
            out.append(bytes(cur)); cur = bytearray()
        cur += data
    out.append(bytes(cur))
    return out

def packed(job):
    name, folder_mib, level, mem, strat = job
    files = tree(name)
    size = 36 + sum(16 + len(n.encode()) + 1 for n, _ in files)
    t = time.process_time()
    parts = folders(files, folder_mib << 20)
    for f in parts:
        size += 8
        for at in range(0, len(f), BLOCK):
            block = f[at:at + BLOCK]
            dictionary = f[max(0, at - HIST):at]
            c = zlib.compressobj(level, zlib.DEFLATED, -15, mem, strategies[strat], **({'zdict': dictionary} if dictionary else {}))
            n = len(c.compress(block) + c.flush())
            size += 8 + 2 + min(n, 5 + len(block))
    return job, size, time.process_time() - t, len(parts)

jobs = [(w, fm, lv, mem, st) for w in 'ABC' for fm in folder_mibs
        for lv in levels for mem in mems for st in chosen
        if os.path.isdir(os.path.join(work, w))]
with Pool(min(len(jobs), os.cpu_count())) as pool:
    rows = pool.map(packed, jobs)
print('%-4s %6s %5s %3s %-8s %12s %9s %8s %7s' % ('tree', 'folder', 'level', 'mem', 'strategy', 'bytes', 'vs gcab', 'cpu s', 'folders'))
for (w, fm, lv, mem, st), size, cpu, nf in rows:
    peer = os.path.join(work, w + '-gcab.cab')
    vs = '%+.2f%%' % (100.0 * size / os.path.getsize(peer) - 100) if os.path.exists(peer) else '-'
    print('%-4s %6s %5d %3d %-8s %12d %9s %8.2f %7d' % (w, fm or 'one', lv, mem, st, size, vs, cpu, nf))
PY
