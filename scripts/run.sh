#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs Brixamo on the one path given. The program is built in a
# tree of its own, build-run/, without the tests, so this never disturbs the tree that scripts/test.sh
# builds and tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" build
# The program alone: the encoders library is for tests and benchmarks.
cmake -S "$top" -B "$top/build-run" -DBRIXAMO_TESTS=OFF >/dev/null
cmake --build "$top/build-run" -j "${BRIXAMO_JOBS:-$(nproc)}" --target brixamo
exec "$top/build-run/brixamo" "$@"
