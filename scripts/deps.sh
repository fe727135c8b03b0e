#!/usr/bin/env bash
# Installs the Debian packages that Brixamo needs and that are not there yet.
# Usage: scripts/deps.sh [build|test]   (test adds the test framework and the peer tools)
set -euo pipefail
want=(g++ cmake make pkg-config qt6-base-dev zlib1g-dev libxcb1-dev)
if [ "${1:-build}" = test ]; then
    # A virtual display, two window managers and the X tools that read what the windows ask for.
    want+=(libgtest-dev libgmock-dev cabextract gcab 7zip libarchive-tools xvfb openbox xfwm4 dbus x11-utils)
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
