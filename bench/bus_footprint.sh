#!/usr/bin/env bash
# What the bus costs a process, for another commit and for this tree in one run on this
# machine: ubusd's resident memory when idle, and the start-up of the `ubus` command line (one
# `ubus list` against a running ubusd, as shell lines run it) beside a plain C program
# (/bin/true). Builds ubusd and ubus of COMMIT in a temporary folder and of this tree in
# build-footprint (RelWithDebInfo, as `make` builds them).
#
#   bench/bus_footprint.sh COMMIT [RUNS]      (default 1000 runs of each command; perf needed)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:?usage: bus_footprint.sh COMMIT [RUNS]}
runs=${2:-1000}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

build() { # source build-dir
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF >/dev/null
    cmake --build "$2" -j2 --target ubusd ubus_cli >/dev/null
}
mkdir -p "$work/src"
git -C "$top" archive "$commit" | tar -x -C "$work/src"
build "$work/src" "$work/build"
build "$top" "$top/build-footprint"
before=$work/build/ubus
after=$top/build-footprint/ubus

echo "commit $commit against this tree ($(git -C "$top" rev-parse --short HEAD)$(git -C "$top" diff --quiet || echo ', with changes'))"

echo "ubusd, idle (just started, no client), VmRSS:"
for label in before after; do
    dir=$before
    [ $label = after ] && dir=$after
    sock=$work/$label.sock
    "$dir/ubusd" -s "$sock" &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.02; done
    sleep 0.2
    printf '  %-6s %s kB   (shared libraries: %s)\n' $label \
        "$(awk '/^VmRSS:/ { print $2 }' /proc/$pid/status)" \
        "$(awk '$6 ~ /\.so/ { n = $6; sub(".*/", "", n); print n }' /proc/$pid/maps | sort -u | paste -sd' ')"
done

# The command lines run against this tree's ubusd (an empty bus: one lookup, no output), and
# against no bus at all (start-up and exit alone).
sock=$work/after.sock
echo "start-up, mean of $runs runs: task-clock and page faults (perf stat), elapsed (a shell"
echo "loop of $runs runs, timed), relocations (ld.so)"
for cmd in "/bin/true" "$before/ubus -s $work/none list" "$after/ubus -s $work/none list" \
    "$before/ubus -s $sock list" "$after/ubus -s $sock list"; do
    label=C
    case $cmd in "$before"*) label=before ;; "$after"*) label=after ;; esac
    # shellcheck disable=SC2086
    perf stat -r "$runs" -x, -o "$work/perf" -e task-clock,page-faults $cmd >/dev/null 2>&1 || true
    # Elapsed: the runs one after the other in a shell loop, timed as a whole.
    t0=$(date +%s%N)
    for _ in $(seq "$runs"); do
        # shellcheck disable=SC2086
        $cmd >/dev/null 2>&1 || true
    done
    t1=$(date +%s%N)
    # shellcheck disable=SC2086
    relocs=$(LD_DEBUG=statistics $cmd 2>&1 >/dev/null |
        awk -F: '/final number of relocations:/ { gsub(/ /, "", $3); print $3; exit }' || true)
    shown="ubus list"
    case $cmd in /bin/true) shown=$cmd ;; *none*) shown="ubus list, no bus" ;; esac
    awk -F, -v label=$label -v relocs="$relocs" -v cmd="$shown" -v elapsed=$(((t1 - t0) / runs)) '
        $3 == "task-clock" { clock = $1 }
        $3 == "page-faults" { faults = $1 }
        END { printf "  %-6s %5.2f ms  %4d faults  %5.2f ms  %5d relocations   %s\n", label, clock, faults, elapsed / 1e6, relocs, cmd }
    ' "$work/perf"
done
