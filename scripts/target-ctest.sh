#!/usr/bin/env bash
# Runs the unit tests of a build for the router with ctest (through the build's emulator,
# qemu-mipsel), leaving out the tests labelled host-only, which are listed first.
# ctest lists skipped or failed tests after its summary line: the summary is repeated at the
# end, so that it stays the last line (CI reads it there).
#
# Usage: scripts/target-ctest.sh BUILD_DIR [CTEST_ARGS...]
set -uo pipefail

build=${1:?usage: target-ctest.sh BUILD_DIR [CTEST_ARGS...]}
shift
cd "$build" || exit 1
mkdir -p Testing
echo "Host-only tests, left out on the target:"
ctest -N -L host-only | grep 'Test *#' || echo "  none"

ctest --output-on-failure -LE host-only "$@" 2>&1 | tee Testing/target-ctest.log
rc=${PIPESTATUS[0]}
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' Testing/target-ctest.log | tail -n 1)
last=$(grep -v '^[[:space:]]*$' Testing/target-ctest.log | tail -n 1)
if [ -n "$summary" ] && [ "$last" != "$summary" ]; then
    echo
    echo "$summary"
fi
exit "$rc"
