#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The progress window shows itself from the moment it is mapped, even when the work that follows
# keeps the program from painting: the program is stopped as soon as its window is on screen, while
# it lists a large tree, and the window's body must then be drawn (light), not black.
# Usage: window-first-frame.sh BRIXAMO      exit 77 (skipped) when a tool is missing.
set -euo pipefail
brixamo=${1:?the program}
skip() { echo "skipped: $*"; exit 77; }
for tool in Xvfb openbox xdotool xwininfo import convert; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/deps.sh test)"
done
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# 30,000 files: listing them takes long enough for the window to be mapped before any paint.
for d in $(seq 300); do mkdir -p "$work/tree/d$d" && (cd "$work/tree/d$d" && touch $(seq -f f%g.txt 100)); done
# A display number the server picks itself, free whatever else runs.
Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
"$brixamo" "$work/tree" >/dev/null 2>&1 &
program=$!
pids+=($program)
window=""
for _ in $(seq 2000); do
    window=$(xdotool search --onlyvisible --name '^Brixamo$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.002
done
if [ -z "$window" ] || ! kill -STOP $program 2>/dev/null; then
    echo "FAILED: no window appeared while the program ran"
    echo "0 passed, 1 failed"
    exit 1
fi
sleep 0.3  # whatever the server shows by itself, it has shown
# Where the client area is on screen, as the server has it.
info=$(xwininfo -id "$window")
X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
WIDTH=$(sed -n 's/.*Width: *//p' <<<"$info")
HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$info")
import -window root "$work/screen.png"
# The client area, less a pixel all round; the share of its pixels that are black.
black=$(convert "$work/screen.png" -crop "$((WIDTH - 2))x$((HEIGHT - 2))+$((X + 1))+$((Y + 1))" +repage \
    -colorspace gray -threshold 2% -negate -format '%[fx:mean]' info:)
if awk -v b="$black" 'BEGIN { exit !(b < 0.05) }'; then
    echo "1 passed, 0 failed"
else
    echo "FAILED: ${black} of the window's body is black before its first paint"
    echo "0 passed, 1 failed"
    exit 1
fi
