#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every tracked C++ source matches .clang-format; exit 1 and the differences when one
# does not. Usage: scripts/format.sh          check only
#                  scripts/format.sh --fix    rewrite the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/deps.sh test)" >&2; exit 2; }
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = --fix ]; then
    clang-format -i -- "${files[@]}"
    exit 0
fi
clang-format --dry-run -Werror -- "${files[@]}"
