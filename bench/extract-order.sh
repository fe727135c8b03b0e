#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unpacking headless, two builds of Brixamo against cabextract in the same run: a tree of many small
# files (our cabinet and gcab's one-folder `gcab -c -z` cabinet) and a tree of a few large files.
# Then a Cancel by SIGINT at a third of a run of the second build: how long it takes to end, and
# whether the files on disk are exactly those whose lines were printed.
# Run by hand: bash bench/extract-order.sh BEFORE_EXE AFTER_EXE [RUNS]
set -euo pipefail
before=$1
after=$2
runs=${3:-5}
work=$(mktemp -d /tmp/brixamo-order-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

python3 - "$work" "$before" "$after" "$runs" <<'PY'
import os, random, shutil, signal, statistics, subprocess, sys, time
work, before, after, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rng = random.Random(11)
words = b"the quick brown fox cabinet folder stream block window jumps over lazy dog".split()

def text(size):
    return b" ".join(rng.choice(words) for _ in range(size // 5 + 1))[:size]

small = os.path.join(work, "Small")
for d in range(100):
    os.makedirs(os.path.join(small, f"d{d:02d}"))
    for f in range(200):
        with open(os.path.join(small, f"d{d:02d}", f"f{f:03d}.txt"), "wb") as out:
            out.write(text(rng.randint(0, 4096)))
large = os.path.join(work, "Large")
os.makedirs(large)
block = text(1 << 20)
for f in range(10):
    with open(os.path.join(large, f"big{f}.bin"), "wb") as out:
        for i in range(24):
            out.write(bytes((b + f + i) & 0xFF for b in block[:4096]) + block[4096:])

def run(cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

run([after, small]); run([after, large])
names = sorted(os.path.relpath(os.path.join(r, n), small) for r, _, ns in os.walk(small) for n in ns)
run(["gcab", "-c", "-z", os.path.join(work, "gcab.cab")] + names, cwd=small)
cabinets = {"small (ours)": os.path.join(work, "SMALL.CAB"), "small (gcab -z)": os.path.join(work, "gcab.cab"),
            "large (ours)": os.path.join(work, "LARGE.CAB")}

def timed(cmd, out):
    shutil.rmtree(out, ignore_errors=True)
    t = time.perf_counter()
    run(cmd)
    return time.perf_counter() - t

print(f"{os.cpu_count()} CPUs, median of {runs} runs, seconds")
print(f"{'cabinet':18} {'before':>8} {'after':>8} {'cabextract':>10} {'after/before':>12} {'cabextract/after':>16}")
medians = {}
for label, cab in cabinets.items():
    dest = cab[:-4]
    t = {"before": [], "after": [], "cabextract": []}
    for _ in range(runs):  # interleaved, so that the load of the machine falls on all three alike
        t["before"].append(timed([before, cab], dest))
        t["after"].append(timed([after, cab], dest))
        t["cabextract"].append(timed(["cabextract", "-q", "-d", dest, cab], dest))
    m = {k: statistics.median(v) for k, v in t.items()}
    medians[label] = m
    print(f"{label:18} {m['before']:8.3f} {m['after']:8.3f} {m['cabextract']:10.3f} "
          f"{m['after'] / m['before']:12.2f} {m['cabextract'] / m['after']:16.2f}")

print("\nSIGINT at a third of a run of the after build")
for label, cab in cabinets.items():
    dest = cab[:-4]
    shutil.rmtree(dest, ignore_errors=True)
    # A job started in the background of a script ignores SIGINT, and so would its children.
    p = subprocess.Popen([after, cab], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    time.sleep(medians[label]["after"] / 3)
    sent = time.perf_counter()
    p.send_signal(signal.SIGINT)
    _, err = p.communicate()
    latency = time.perf_counter() - sent
    shown = [l.split("  --->  ", 1)[1] for l in err.decode(errors="replace").splitlines() if "  --->  " in l]
    on_disk = sorted(os.path.join(r, n) for r, _, ns in os.walk(dest) for n in ns) if os.path.isdir(dest) else []
    hidden = [f for f in on_disk if os.path.basename(f).startswith(".")]
    same = sorted(shown) == on_disk
    print(f"{label:18} exit {p.returncode}, {latency:.3f} s to end, {len(shown)} lines shown, "
          f"{len(on_disk)} files on disk, {'the same files' if same else 'DIFFERENT FILES'}, "
          f"{len(hidden)} hidden")
PY
