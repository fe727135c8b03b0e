#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, checks that every source carries the licence line and matches
# .clang-format, builds, and runs every test: once in the normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the tests of the threaded parts (the
# cabinet writer and the cabinet walk) under ThreadSanitizer. Tests are switched on in every tree
# whatever an earlier configuration chose, and a run in which no test ran fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" test
jobs=${BRIXAMO_JOBS:-$(nproc)}
status=0
echo "== sources: licence line and format =="
bash "$top/scripts/spdx.sh" --check || status=1
bash "$top/scripts/format.sh" || status=1
# The suites that drive the writer's worker threads and the walk's decoding threads.
threaded='(^|/)(Writer|WriterInterop|MakeCab|RoundTrip|SetupApi|SetupApiSet|CabinetWalk|ExtractPipeline|OutOfMemory)[A-Za-z]*\.'
bash "$top/scripts/build.sh" build -DBRIXAMO_TESTS=ON
bash "$top/scripts/build.sh" build-asan -DBRIXAMO_TESTS=ON -DBRIXAMO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
bash "$top/scripts/build.sh" build-tsan -DBRIXAMO_TESTS=ON -DBRIXAMO_TSAN=ON
echo "== tests =="
(cd "$top/build" && ctest -j "$jobs" --no-tests=error --output-on-failure) || status=1
echo "== tests under the sanitizers =="
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j "$jobs" --no-tests=error --output-on-failure) || status=1
echo "== the writer's and the walk's tests under ThreadSanitizer =="
# ThreadSanitizer does not see the toolkit start a child process (a clone that shares the parent's
# memory until exec) and reports races after it that are not there: the peer tools are kept out
# of reach, and the tests that need one skip, saying so.
ctest=$(command -v ctest)
(cd "$top/build-tsan" && PATH=/nonexistent TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$ctest" -j "$jobs" --no-tests=error --output-on-failure -R "$threaded") || status=1
exit $status
