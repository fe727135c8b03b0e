#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds one tree. Usage: scripts/build.sh DIR [cmake options...]
# BRIXAMO_JOBS caps the parallel jobs (default: every processor), for a machine shared with others.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$top" -B "$top/$dir" "$@" >/dev/null
cmake --build "$top/$dir" -j "${BRIXAMO_JOBS:-$(nproc)}"
