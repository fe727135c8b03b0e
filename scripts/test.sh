#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test: once in the normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Tests are switched on in both trees whatever an
# earlier configuration chose, and a run in which no test ran fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" test
jobs=${BRIXAMO_JOBS:-$(nproc)}
bash "$top/scripts/build.sh" build -DBRIXAMO_TESTS=ON
bash "$top/scripts/build.sh" build-asan -DBRIXAMO_TESTS=ON -DBRIXAMO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
status=0
echo "== tests =="
(cd "$top/build" && ctest -j "$jobs" --no-tests=error --output-on-failure) || status=1
echo "== tests under the sanitizers =="
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j "$jobs" --no-tests=error --output-on-failure) || status=1
exit $status
