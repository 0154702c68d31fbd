#!/usr/bin/env bash
# Short bounded libFuzzer runs over the saved corpora.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=${1:?build dir}
secs=${2:-30}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in blobmsg ubusd; do
    bin="$build/ubus/fuzz/fuzz_$target"
    mkdir -p "$work/$target"
    echo "fuzz_$target: ${secs}s"
    # New inputs go to the scratch folder; the saved corpus is only read.
    if ! "$bin" -max_total_time="$secs" -max_len=4096 -timeout=10 -print_final_stats=0 \
        -artifact_prefix="$work/" "$work/$target" "$top/ubus/fuzz/corpus/$target" \
        >"$work/$target.log" 2>&1; then
        tail -n 60 "$work/$target.log"
        echo "fuzz_$target FAILED" >&2
        exit 1
    fi
    grep -E '^#[0-9]+ +DONE' "$work/$target.log" || tail -n 2 "$work/$target.log"
done
