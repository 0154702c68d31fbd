#!/usr/bin/env bash
# End-to-end suites against the router's own programs: the host build's end-to-end tests
# (tests/, a host program) drive a simulated router whose daemons and tools are those of a
# build for the router, run under qemu-mipsel (E2E_TARGET_BUILD, sim/router --target). This is
# where 32-bit, alignment and ABI faults of the daemons show, in the whole router at once.
# ctest lists skipped or failed tests after its summary line: the summary is repeated at the
# end, so that it stays the last line (CI reads it there).
#
# Usage: scripts/target-e2e.sh HOST_BUILD TARGET_BUILD [CTEST_ARGS...]
#   HOST_BUILD        a host build with the e2e_test program built (e.g. build-test)
#   TARGET_BUILD      a build for the router (e.g. build-mips)
#   TARGET_E2E_TESTS  (environment) ctest -R pattern of the tests to run; by default the spine
#                     (RouterTest: mgmtd_e2e), the `system` object (SystemTest: system_e2e) and
#                     taskd (TaskdRouter: taskd_e2e)
set -uo pipefail

host=${1:?usage: target-e2e.sh HOST_BUILD TARGET_BUILD [CTEST_ARGS...]}
target=${2:?usage: target-e2e.sh HOST_BUILD TARGET_BUILD [CTEST_ARGS...]}
shift 2
tests=${TARGET_E2E_TESTS:-'^(RouterTest|SystemTest|TaskdRouter)\.'}
target=$(cd "$target" && pwd) || exit 1
cd "$host" || exit 1
mkdir -p Testing
echo "End-to-end tests ($tests) against the programs of $target, under qemu-mipsel:"

E2E_TARGET_BUILD=$target ctest --output-on-failure -R "$tests" "$@" 2>&1 |
    tee Testing/target-e2e.log
rc=${PIPESTATUS[0]}
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' Testing/target-e2e.log | tail -n 1)
last=$(grep -v '^[[:space:]]*$' Testing/target-e2e.log | tail -n 1)
if [ -z "$summary" ]; then
    echo "target-e2e: no test ran" >&2
    exit 1
fi
if [ "$last" != "$summary" ]; then
    echo
    echo "$summary"
fi
exit "$rc"
