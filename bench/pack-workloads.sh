#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes small seeded versions of the three packing workloads under DIR:
#   A  text files (sources, headers, documentation of this machine), about A_MIB MiB
#   B  ELF binaries and shared libraries from /usr/bin and /usr/lib, about B_MIB MiB
#   C  C_FILES small files of 0-4 KiB cut from the same text
# Usage: bench/pack-workloads.sh DIR [A_MIB B_MIB C_FILES]   (defaults 64 64 10000; seed 9)
set -euo pipefail
dir=${1:?usage: pack-workloads.sh DIR [A_MIB B_MIB C_FILES]}
a_mib=${2:-64} b_mib=${3:-64} c_files=${4:-10000}
mkdir -p "$dir"
python3 - "$dir" "$a_mib" "$b_mib" "$c_files" <<'PY'
import os, random, shutil, sys
dest, a_mib, b_mib, c_files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(9)

def listing(roots, keep):
    out = []
    for root in roots:
        for d, subs, files in os.walk(root):
            subs.sort()
            for f in sorted(files):
                p = os.path.join(d, f)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                try:
                    if keep(p):
                        out.append(p)
                except OSError:
                    pass
    return out

def is_text(p):
    if os.path.getsize(p) == 0 or os.path.getsize(p) > 4 << 20:
        return False
    with open(p, 'rb') as f:
        head = f.read(4096)
    return b'\0' not in head and not head.startswith((b'\x1f\x8b', b'\xfd7z', b'BZh', b'\x89PNG'))

def is_elf(p):
    if os.path.getsize(p) > 8 << 20:  # a few huge libraries would make the whole of B
        return False
    with open(p, 'rb') as f:
        return f.read(4) == b'\x7fELF'

def fill(name, pool, mib):
    rng.shuffle(pool)
    total, n = 0, 0
    for src in pool:
        if total >= mib << 20:
            break
        rel = os.path.join(name, '%03d' % (n % 97), os.path.basename(src) + '.%d' % n)
        os.makedirs(os.path.dirname(os.path.join(dest, rel)), exist_ok=True)
        shutil.copyfile(src, os.path.join(dest, rel))
        total += os.path.getsize(src)
        n += 1
    return n, total

text = listing(['/usr/include', '/usr/share/doc', '/usr/share/perl', '/usr/lib/python3'], is_text)
elf = listing(['/usr/bin', '/usr/lib'], is_elf)
for name in 'ABC':
    shutil.rmtree(os.path.join(dest, name), ignore_errors=True)
print('A: %d files, %d bytes' % fill('A', text, a_mib))
print('B: %d files, %d bytes' % fill('B', elf, b_mib))
# C: slices of the text at random places, 0-4 KiB each
rng.shuffle(text)
blob = b''.join(open(p, 'rb').read() for p in text[:400])
total = 0
for i in range(c_files):
    size = rng.randint(0, 4096)
    at = rng.randint(0, max(0, len(blob) - size))
    p = os.path.join(dest, 'C', '%03d' % (i % 211), 'f%05d.txt' % i)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, 'wb') as f:
        f.write(blob[at:at + size])
    total += size
print('C: %d files, %d bytes' % (c_files, total))
PY
