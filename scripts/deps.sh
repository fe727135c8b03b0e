#!/usr/bin/env bash
# Installs the Debian packages that Brixamo needs and that are not there yet.
# Usage: scripts/deps.sh [build|test|bench]   (test adds the test framework and the peer tools;
# bench adds the peers and tools bench/run measures with)
set -euo pipefail
want=(g++ cmake make qt6-base-dev zlib1g-dev)
if [ "${1:-build}" = test ]; then
    want+=(libgtest-dev libgmock-dev cabextract gcab 7zip libarchive-tools)
fi
if [ "${1:-build}" = bench ]; then
    want+=(cabextract gcab 7zip libarchive-tools pigz xvfb time python3)
fi
missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
