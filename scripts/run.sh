#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs Brixamo on the one path given. The program is built in a
# tree of its own, build-run/, without the tests, so this never disturbs the tree that scripts/test.sh
# builds and tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" build
bash "$top/scripts/build.sh" build-run -DBRIXAMO_TESTS=OFF
exec "$top/build-run/brixamo" "$@"
