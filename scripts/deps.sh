#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that Brixamo needs and that are not there yet.
# Usage: scripts/deps.sh [build|test|package|bench|fuzz]   (test adds the test framework, the peer tools,
# the validators and the source checkers; package the Debian packaging tools; bench adds the peers and
# tools bench/run measures with; fuzz the compiler and libFuzzer that scripts/fuzz.sh builds with)
set -euo pipefail
# Build, and show the window: X11 comes with the toolkit (the window's hints to the window manager
# also use its libxcb), Wayland needs its platform plugin. zlib compresses MSZIP, ISA-L inflates it.
# gettext merges the translations into the desktop's files. libunistring upper-cases names.
want=(g++ cmake make pkg-config qt6-base-dev zlib1g-dev libisal-dev libunistring-dev libxcb1-dev qt6-wayland gettext)
if [ "${1:-build}" = test ]; then
    # Tests: the framework, the peers read and written in interoperability tests, the validators of
    # the installed desktop entry and metainfo, and a virtual display with two window managers and
    # the X tools that read what the windows ask for.
    want+=(libgtest-dev libgmock-dev cabextract gcab 7zip libarchive-tools desktop-file-utils appstream pigz)
    want+=(xvfb openbox xfwm4 dbus x11-utils)
    # What a headless run opens, seen from outside.
    want+=(strace)
    # The file managers' menus are read off screenshots: keys typed, the screen taken, the menu read,
    # in English and in the two other languages the test reads them in.
    want+=(xdotool imagemagick tesseract-ocr tesseract-ocr-eng tesseract-ocr-deu tesseract-ocr-fra)
    # Dolphin, Nemo and Caja themselves bring hundreds of megabytes of their desktops: installed only
    # when asked for (BRIXAMO_FILE_MANAGERS=1), with what a user has beside them: the archive
    # managers whose entries ours must be told apart from (File Roller's reach Nemo's menu through
    # nemo-fileroller), and caja-actions, without which Caja shows none of ours. Their test says it
    # skipped where they are absent.
    if [ -n "${BRIXAMO_FILE_MANAGERS:-}" ]; then want+=(dolphin ark nemo file-roller nemo-fileroller caja caja-actions); fi
    # The Debian package's test: its tools and its checker.
    want+=(dpkg-dev lintian file)
    # The source checks: format, and the static analysis of the normal build's sources.
    want+=(clang-format clang-tidy)
fi
if [ "${1:-build}" = package ]; then
    # The source package's build: dpkg-buildpackage and dh, with the Build-Depends of debian/control.
    want+=(dpkg-dev debhelper pkgconf)
fi
if [ "${1:-build}" = fuzz ]; then
    want+=(clang libclang-rt-dev)
fi
if [ "${1:-build}" = bench ]; then
    want+=(cabextract gcab 7zip libarchive-tools pigz xvfb time python3 hyperfine strace)
    # The window columns: two window managers, and the X tools that find the window and click it.
    want+=(openbox xfwm4 dbus x11-utils xdotool)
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
