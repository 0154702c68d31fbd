#!/usr/bin/env bash
# Size report of the router's deliverables: every shared library and program of a release
# build for the target (e.g. build-mips-size: MinSizeRel, BUILD_TESTING=OFF, BUILD_BENCH=OFF),
# stripped as they go into the firmware image, and a check that none of them uses iostreams.
# The table is printed, and written as Markdown to BUILD_DIR/size.md with the commit and the
# compiler it was measured with (the figures live there, next to the build they describe).
#
# Usage: scripts/target-size.sh BUILD_DIR [--markdown]
#   --markdown          print the Markdown table instead of the text one
#   TARGET_SIZE_BUDGET  (environment) bytes all deliverables may take together, default 1 MiB
# Fails when the total is over the budget or a deliverable pulls in iostreams.
set -euo pipefail

build=${1:?usage: target-size.sh BUILD_DIR [--markdown]}
markdown=${2:-}
budget=${TARGET_SIZE_BUDGET:-1048576}
cross=mipsel-linux-gnu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the build made: ELF files outside CMake's own folders and the sysroot; static
# libraries are linked into the others and are no deliverables.
mapfile -t files < <(find "$build" \( -name CMakeFiles -o -name 'sysroot*' -o -name Testing \) -prune \
    -o -type f \( -name '*.so' -o -perm -u+x \) -print | sort)
libs=() progs=()
for f in "${files[@]}"; do
    [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
    case "$f" in
    *.so) libs+=("$f") ;;
    *) progs+=("$f") ;;
    esac
done
if [ $((${#libs[@]} + ${#progs[@]})) -eq 0 ]; then
    echo "target-size: no deliverables in $build" >&2
    exit 1
fi

# iostreams: std::cout/cerr/cin and friends, the stream and stream buffer classes, or
# <iostream>'s static initialiser (std::ios_base::Init), by their demangled names.
iostream_re='std::(__cxx11::)?(basic_)?w?(ios|ios_base|istream|ostream|iostream|istringstream|ostringstream|stringstream|ifstream|ofstream|fstream|filebuf|stringbuf|streambuf)\b|std::w?(cout|cerr|clog|cin)\b'

total=0
rows=()
with_iostream=()
for f in "${libs[@]}" "${progs[@]}"; do
    name=$(basename "$f")
    kind=program
    case "$f" in *.so) kind=library ;; esac
    cp "$f" "$work/$name"
    "$cross-strip" --strip-all "$work/$name"
    bytes=$(stat -c %s "$work/$name")
    total=$((total + bytes))
    # Dynamic symbols (what it takes from libstdc++) and, where present, the full table.
    { "$cross-nm" -C -D "$f"; "$cross-nm" -C "$f"; } >"$work/$name.syms" 2>/dev/null || true
    if grep -Eq "$iostream_re" "$work/$name.syms"; then
        with_iostream+=("$name")
        ios=yes
    else
        ios=no
    fi
    rows+=("$name|$kind|$bytes|$ios")
done

kib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1024 }'; }
percent=$(awk -v t="$total" -v b="$budget" 'BEGIN { printf "%.0f", 100 * t / b }')
compiler="$cross-g++ $("$cross-g++" -dumpfullversion)"
table() {
    echo "| deliverable | kind | stripped bytes | KiB | iostreams |"
    echo "| --- | --- | ---: | ---: | --- |"
    for r in "${rows[@]}"; do
        IFS='|' read -r name kind bytes ios <<<"$r"
        echo "| \`$name\` | $kind | $bytes | $(kib "$bytes") | $ios |"
    done
    echo "| **total** | | **$total** | **$(kib "$total")** | |"
    echo "| budget | | $budget | $(kib "$budget") | |"
}
top=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$top" diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
{
    echo "# Size on the router: figures"
    echo
    echo "Written by \`scripts/target-size.sh $build\` (\`make target-size\`) on $(date -u +%Y-%m-%d),"
    echo "tree at $commit, $compiler, \`$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)\`"
    echo "build, stripped. The budget and what counts: docs/size.md."
    echo
    table
    echo
    echo "**$(kib "$total") KiB of $(kib "$budget") KiB ($percent %)**."
    if [ ${#with_iostream[@]} -gt 0 ]; then
        echo "iostreams in: ${with_iostream[*]}."
    else
        echo "Every deliverable is free of iostreams."
    fi
} >"$build/size.md"

if [ "$markdown" = --markdown ]; then
    table
else
    echo "Stripped sizes for the target ($build, $compiler, dynamic libstdc++):"
    printf '  %-20s %-8s %10s %9s  %s\n' deliverable kind bytes KiB iostreams
    for r in "${rows[@]}"; do
        IFS='|' read -r name kind bytes ios <<<"$r"
        printf '  %-20s %-8s %10d %9s  %s\n' "$name" "$kind" "$bytes" "$(kib "$bytes")" "$ios"
    done
    printf '  %-20s %-8s %10d %9s  (%s%% of the %s KiB budget)\n' total "" "$total" "$(kib "$total")" \
        "$percent" "$(kib "$budget")"
    echo "  (as Markdown in $build/size.md)"
fi

status=0
if [ "$total" -gt "$budget" ]; then
    echo "target-size: deliverables take $total bytes, over the budget of $budget" >&2
    status=1
fi
if [ ${#with_iostream[@]} -gt 0 ]; then
    echo "target-size: iostreams in: ${with_iostream[*]}" >&2
    status=1
fi
exit $status
