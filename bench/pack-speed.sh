#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wall time of packing each tree of bench/pack-workloads.sh with this build (headless) against
# `tar cf - W | pigz -6` and `gcab -c -z`, median of RUNS, in one run so that the ratios compare
# like with like. CPUS="0,1" runs everything under taskset on those CPUs. NOGCAB=1 skips gcab.
# Usage: [RUNS=5] [CPUS=0,1] [NOGCAB=1] bench/pack-speed.sh WORK BRIXAMO
set -euo pipefail
work=${1:?usage: pack-speed.sh WORK BRIXAMO} brixamo=$(realpath "${2:?usage: pack-speed.sh WORK BRIXAMO}")
runs=${RUNS:-5}
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() {  # prints the wall seconds of "$@"
    local t0 t1
    t0=$(date +%s.%N)
    "${pin[@]}" "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc
}
cd "$work"
printf '%-4s %10s %10s %10s %8s %12s %12s\n' tree brixamo pigz-6 gcab ours/pigz ours-bytes gcab-bytes
for w in A B C; do
    [ -d "$w" ] || continue
    ours=() pigz=() gcab=()
    for _ in $(seq "$runs"); do
        rm -f "$w.CAB"
        ours+=("$(timed env -u DISPLAY -u WAYLAND_DISPLAY "$brixamo" "$w")")
        pigz+=("$(timed bash -c "tar cf - '$w' | pigz -6 > '$w.tar.gz'")")
        if [ -z "${NOGCAB:-}" ]; then
            gcab+=("$(timed bash -c "cd '$w' && mapfile -t f < <(find . -type f -printf '%P\n' | sort) && gcab -c -z ../'$w'-gcab.cab \"\${f[@]}\"")")
        fi
    done
    o=$(printf '%s\n' "${ours[@]}" | median) p=$(printf '%s\n' "${pigz[@]}" | median)
    g=$([ -n "${NOGCAB:-}" ] && echo - || printf '%s\n' "${gcab[@]}" | median | xargs printf '%.3f')
    printf "%-4s %10.3f %10.3f %10s %8.2f %12d %12s\n" "$w" "$o" "$p" "$g" "$(echo "$o / $p" | bc -l)" \
        "$(stat -c %s "$w.CAB")" "$(stat -c %s "$w-gcab.cab" 2>/dev/null || echo -)"
done
