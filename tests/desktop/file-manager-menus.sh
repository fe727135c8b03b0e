#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The context menus of real file managers on a virtual display: on a cabinet (by name and by content
# alone) "Extract here" and no "Compress to cabinet"; on a folder and on a plain file the opposite.
# The installed tree comes from `cmake --install` of the build tree given (DESTDIR, prefix /usr),
# found by the file managers through XDG_DATA_DIRS. Each menu is read from a screenshot: what the
# menu changed on screen, cropped and read by OCR.
# Usage: file-manager-menus.sh BUILD_DIR      exit 77 (skipped) when no file manager or tool is here.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
skip() { echo "skipped: $*"; exit 77; }
for tool in Xvfb openbox xdotool import convert tesseract dbus-run-session; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/deps.sh test)"
done
managers=()
command -v dolphin >/dev/null && managers+=(dolphin)
command -v nemo >/dev/null && managers+=(nemo)
[ ${#managers[@]} -gt 0 ] || skip "neither Dolphin nor Nemo is installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
export PATH=$work/root/usr/bin:$PATH

# One folder a case, each holding the one item whose menu is read.
mkdir -p "$work/cases/folder/Annual  Report" "$work/cases/file" "$work/cases/cabinet" "$work/cases/single"
echo "figures" >"$work/cases/folder/Annual  Report/q1.txt"
echo "notes" >"$work/cases/file/field notes.txt"
mkdir -p "$work/make/Photos" && echo "pixels" >"$work/make/Photos/a.txt" && echo "setup" >"$work/make/setup.txt"
(unset DISPLAY WAYLAND_DISPLAY; brixamo "$work/make/Photos" && brixamo "$work/make/setup.txt") 2>/dev/null
mv "$work/make/PHOTOS.CAB" "$work/cases/cabinet/old photos.cab"
mv "$work/make/SETUP.TX_" "$work/cases/single/SETUP.TX_"
# case: the words the menu must show, and those it must not
declare -A want=([folder]="Compress to cabinet" [file]="Compress to cabinet" [cabinet]="Extract here" [single]="Extract here")
declare -A shun=([folder]="Extract here" [file]="Extract here" [cabinet]="Compress to cabinet" [single]="Compress to cabinet")

cat >"$work/session.sh" <<'SESSION'
set -u
manager=$1 folder=$2 shots=$3
export HOME=$shots/home && mkdir -p "$HOME"
export XDG_DATA_DIRS=$ROOT/usr/share:/usr/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
# A display number the server picks itself, free whatever else runs.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$shots/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$shots/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$shots/display")
openbox >/dev/null 2>&1 &
case $manager in
    dolphin) dolphin --new-window "$folder" >/dev/null 2>&1 & menu_key=Menu ;;
    nemo) nemo --no-desktop "$folder" >/dev/null 2>&1 & menu_key=shift+F10 ;;
esac
name=$(basename "$folder")
for _ in $(seq 150); do xdotool search --onlyvisible --name "^$name" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 2
xdotool key ctrl+a; sleep 1
import -window root "$shots/before.png"
xdotool key $menu_key; sleep 2
import -window root "$shots/menu.png"
[ $manager = nemo ] && nemo --quit >/dev/null 2>&1
kill %3 %2 2>/dev/null; kill $xvfb 2>/dev/null
wait 2>/dev/null
SESSION

failures=0 passed=0
for manager in "${managers[@]}"; do
    for case in folder file cabinet single; do
        shots=$work/shots/$manager-$case
        mkdir -p "$shots"
        ROOT=$work/root timeout 120 dbus-run-session -- bash "$work/session.sh" "$manager" "$work/cases/$case" "$shots" \
            >/dev/null 2>&1 || true
        text=""
        if [ -f "$shots/menu.png" ] && [ -f "$shots/before.png" ]; then
            box=$(convert "$shots/before.png" "$shots/menu.png" -compose difference -composite -colorspace gray \
                -threshold 1% -trim -format '%wx%h%O' info:)
            convert "$shots/menu.png" -crop "$box" +repage -scale 300% -colorspace gray "$shots/crop.png"
            text=$(tesseract "$shots/crop.png" - 2>/dev/null | tr -s ' \n' '  ')
        fi
        verdict=ok
        grep -q "${want[$case]}" <<<"$text" || verdict="no \"${want[$case]}\""
        grep -q "${shun[$case]}" <<<"$text" && verdict="\"${shun[$case]}\" offered"
        if [ "$verdict" = ok ]; then
            passed=$((passed + 1))
        else
            failures=$((failures + 1))
            echo "FAILED: $manager, $case: $verdict; the menu read: $text"
            [ -n "${BRIXAMO_KEEP_SHOTS:-}" ] && cp -r "$shots" "$BRIXAMO_KEEP_SHOTS/" 2>/dev/null
        fi
    done
done
echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
