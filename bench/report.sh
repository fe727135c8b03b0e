# SPDX-License-Identifier: MIT
# Sourced by the benchmarks: the best of several timed runs, the ratio of two times, and the closing
# lines that set Brixamo's pack and extract times beside the peers' and check the round trip of the
# tree. Reads runs, work, ours_pack, peer_pack, ours_unpack and peer_unpack.
ratio() { echo "scale=2; $1 / $2" | bc; }

# The best wall-clock time of runs runs of a command, each after the clean-up command before it.
best() {
    local clean=$1 b="" s t
    shift
    for _ in $(seq "$runs"); do
        eval "$clean"
        s=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        t=$(echo "$(date +%s.%N) - $s" | bc)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

print_report() {
    printf 'pack    brixamo %6.2fs  gcab -z    %6.2fs  ratio %s  (cabinets %d and %d bytes)\n' \
        "$ours_pack" "$peer_pack" "$(ratio "$ours_pack" "$peer_pack")" \
        "$(stat -c %s "$work/TREE.CAB")" "$(stat -c %s "$work/peer.cab")"
    printf 'extract brixamo %6.2fs  cabextract %6.2fs  ratio %s\n' \
        "$ours_unpack" "$peer_unpack" "$(ratio "$ours_unpack" "$peer_unpack")"
    diff -r "$work/Tree" "$work/TREE" >/dev/null && echo "round trip: identical" || echo "round trip: DIFFERS"
}
