#!/usr/bin/env bash
# The bus round trip of another commit and of this tree, in one run on this machine: builds
# bench/bus_roundtrip and ubusd of COMMIT in a temporary folder and of this tree in
# build-bench (Release both), then runs the two alternately ROUNDS times and prints every run
# and the medians. With perf (and the right to trace, e.g. as root) it also counts, for all
# three processes together (client, ubusd, server), the system calls and the CPU time per round
# trip, over the whole run (both sizes, set-up included): unlike the times, these hardly move
# with what else the machine is doing.
#
#   bench/bus_compare.sh COMMIT [ROUNDS] [CALLS]      (defaults: 7 rounds, 20000 calls per size)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:?usage: bus_compare.sh COMMIT [ROUNDS] [CALLS]}
rounds=${2:-7}
calls=${3:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() { # source build-dir
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$2" -j2 --target bus_roundtrip ubusd >/dev/null
}
mkdir -p "$work/src"
git -C "$top" archive "$commit" | tar -x -C "$work/src"
build "$work/src" "$work/build"
build "$top" "$top/build-bench"

count=no
events=raw_syscalls:sys_enter,task-clock
if command -v perf >/dev/null && perf stat -e $events -x, -o "$work/probe" true 2>/dev/null; then
    count=yes
fi
# Round trips per run: two payload sizes, each with a tenth more as warm-up.
trips=$((2 * (calls + calls / 10)))

run() { # label build-dir
    local out syscalls=- cpu=-
    if [ $count = yes ]; then
        out=$(perf stat -e $events -x, -o "$work/perf" "$2/bench/bus_roundtrip" "$calls")
        syscalls=$(awk -F, -v n=$trips '$3 == "raw_syscalls:sys_enter" { printf "%.1f", $1 / n }' "$work/perf")
        cpu=$(awk -F, -v n=$trips '$3 == "task-clock" { printf "%.1f", $1 * 1000 / n }' "$work/perf")
    else
        out=$("$2/bench/bus_roundtrip" "$calls")
    fi
    # payload     16 B:    42895 calls/s  mean   23.3 us  p50   20.0 us  p99   53.7 us
    echo "$out" | awk -v label="$1" -v sc="$syscalls" -v cpu="$cpu" \
        '{ printf "%-6s %6s B  %8s calls/s  p50 %6s us  p99 %7s us  syscalls/call %s  cpu us/call %s\n", label, $2, $4, $10, $13, sc, cpu }'
}

echo "commit $commit against this tree ($(git -C "$top" rev-parse --short HEAD)$(git -C "$top" diff --quiet || echo ', with changes')), $rounds rounds of $calls calls per size"
for _ in $(seq "$rounds"); do
    run before "$work/build"
    run after "$top/build-bench"
done | tee "$work/runs"

# Runs next to each other share the machine's state: the ratios within a round are steadier
# than the figures themselves.
echo "medians of the ratios after/before within each round:"
for size in 16 16384; do
    awk -v s=$size '$2 == s { v[$1] = $4; p[$1] = $7; c[$1] = $16 }
        $2 == s && $1 == "after" { printf "%.3f %.3f %s\n", $4 / v["before"], $7 / p["before"], (c["before"] > 0 ? sprintf("%.3f", $16 / c["before"]) : "-") }' \
        "$work/runs" >"$work/ratios"
    med() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    printf "%6s B  calls/s x%s  p50 x%s  cpu/call x%s\n" $size "$(awk '{ print $1 }' "$work/ratios" | med)" \
        "$(awk '{ print $2 }' "$work/ratios" | med)" "$(awk '{ print $3 }' "$work/ratios" | med)"
done
echo "medians:"
for label in before after; do
    for size in 16 16384; do
        awk -v l=$label -v s=$size '$1 == l && $2 == s' "$work/runs" >"$work/sel"
        med() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
        printf "%-6s %6s B  %8s calls/s  p50 %6s us  p99 %7s us  syscalls/call %s  cpu us/call %s\n" $label $size \
            "$(awk '{ print $4 }' "$work/sel" | med)" "$(awk '{ print $7 }' "$work/sel" | med)" \
            "$(awk '{ print $10 }' "$work/sel" | med)" "$(awk '{ print $13 }' "$work/sel" | med)" \
            "$(awk '{ print $16 }' "$work/sel" | med)"
    done
done
