#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The context menus of real file managers on a virtual display: on a cabinet (by name and by content
# alone) "Extract cabinet here" and no "Compress to cabinet"; on a folder and on a plain file the
# opposite; the archive managers' own entries (File Roller's in Nemo, Ark's in Dolphin, where they
# are installed) beside ours under other names; and with LANGUAGE=de and =fr our entries in that
# language, as po/ translates them. Caja is read where caja-actions, which gives it the entries, is
# installed. The installed tree comes from `cmake --install` of the build tree given (DESTDIR,
# prefix /usr), found by the file managers through XDG_DATA_DIRS. Each menu is read from a
# screenshot: what the menu changed on screen, cropped and read by OCR. Every menu read is printed.
# Usage: file-manager-menus.sh BUILD_DIR      exit 77 (skipped) when no file manager or tool is here.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
skip() { echo "skipped: $*"; exit 77; }
for tool in Xvfb openbox xdotool import convert tesseract dbus-run-session; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/deps.sh test)"
done
top=$(cd "$(dirname "$0")/../.." && pwd)
managers=()
command -v dolphin >/dev/null && managers+=(dolphin)
command -v nemo >/dev/null && managers+=(nemo)
command -v caja >/dev/null && compgen -G '/usr/lib/*/caja/extensions-2.0/libcaja-actions-menu.so' >/dev/null &&
    managers+=(caja)
[ ${#managers[@]} -gt 0 ] || skip "neither Dolphin, Nemo nor Caja with caja-actions is installed"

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
# case: the entry the menu must show, and the one it must not
declare -A want=([folder]="Compress to cabinet" [file]="Compress to cabinet" [cabinet]="Extract cabinet here" [single]="Extract cabinet here")
declare -A shun=([folder]="Extract cabinet here" [file]="Extract cabinet here" [cabinet]="Compress to cabinet" [single]="Compress to cabinet")
# An entry in a language: its translation in po/ (one line a message there).
translated() {
    [ "$2" = en ] && { echo "$1"; return; }
    awk -v id="msgid \"$1\"" '$0 == id { getline; sub(/^msgstr "/, ""); sub(/"$/, ""); print; exit }' "$top/po/$2.po"
}
# What OCR gives and what is looked for, both without case, accents' marks or punctuation.
plain() { tr '[:upper:]' '[:lower:]' | iconv -f UTF-8 -t ASCII//TRANSLIT 2>/dev/null | tr -c 'a-z0-9\n' ' ' | tr -s ' '; }
declare -A locale=([en]=C.UTF-8 [de]=de_DE.UTF-8 [fr]=fr_FR.UTF-8)
declare -A ocr=([en]=eng [de]=deu+eng [fr]=fra+eng)
# The archive managers' entries on a cabinet, where they are installed.
declare -A theirs=()
compgen -G '/usr/lib/*/nemo/extensions-3.0/libnemo-fileroller.so' >/dev/null && theirs[nemo]="Extract Here"
command -v ark >/dev/null && theirs[dolphin]="Extract"

cat >"$work/session.sh" <<'SESSION'
set -u
manager=$1 folder=$2 shots=$3
export LANGUAGE=$4 LANG=$5
unset LC_ALL LC_MESSAGES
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
    caja) caja --no-desktop --browser "$folder" >/dev/null 2>&1 & menu_key=shift+F10 ;;
esac
name=$(basename "$folder")
for _ in $(seq 150); do xdotool search --onlyvisible --name "^$name" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 2
xdotool key ctrl+a; sleep 1
import -window root "$shots/before.png"
xdotool key $menu_key; sleep 2
# caja-actions gathers the actions in a submenu at the foot of Caja's menu: opened beside it.
[ $manager = caja ] && { xdotool key Up Up; sleep 0.5; xdotool key Right; sleep 1.5; }
import -window root "$shots/menu.png"
[ $manager = nemo ] && nemo --quit >/dev/null 2>&1
[ $manager = caja ] && caja --quit >/dev/null 2>&1
kill %3 %2 2>/dev/null; kill $xvfb 2>/dev/null
wait 2>/dev/null
SESSION

# Every case in English; in each other language the two entries, on a folder and on a cabinet.
runs=()
for manager in "${managers[@]}"; do
    for case in folder file cabinet single; do runs+=("$manager $case en"); done
    for lang in de fr; do for case in folder cabinet; do runs+=("$manager $case $lang"); done; done
done
failures=0 passed=0
for run in "${runs[@]}"; do
    read -r manager case lang <<<"$run"
    shots=$work/shots/$manager-$case-$lang
    mkdir -p "$shots"
    ROOT=$work/root timeout 120 dbus-run-session -- bash "$work/session.sh" "$manager" "$work/cases/$case" "$shots" \
        "$lang" "${locale[$lang]}" >/dev/null 2>&1 || true
    text=""
    if [ -f "$shots/menu.png" ] && [ -f "$shots/before.png" ]; then
        box=$(convert "$shots/before.png" "$shots/menu.png" -compose difference -composite -colorspace gray \
            -threshold 1% -trim -format '%wx%h%O' info:)
        convert "$shots/menu.png" -crop "$box" +repage -scale 300% -colorspace gray "$shots/crop.png"
        text=$(tesseract -l "${ocr[$lang]}" "$shots/crop.png" - 2>/dev/null | tr -s ' \n' '  ')
    fi
    read_text=$(plain <<<"$text")
    wanted=$(translated "${want[$case]}" "$lang")
    shunned=$(translated "${shun[$case]}" "$lang")
    verdict=ok
    [ -n "$wanted" ] || verdict="po/$lang.po does not translate \"${want[$case]}\""
    grep -qF -- "$(plain <<<"$wanted")" <<<"$read_text" || verdict="no \"$wanted\""
    grep -qF -- "$(plain <<<"$shunned")" <<<"$read_text" && verdict="\"$shunned\" offered"
    # Beside the archive manager's own entry, which is not ours.
    if [ "$verdict" = ok ] && [ "$case" = cabinet ] && [ "$lang" = en ] && [ -n "${theirs[$manager]:-}" ]; then
        grep -qiF -- "${theirs[$manager]}" <<<"$text" || verdict="no \"${theirs[$manager]}\" of the archive manager beside ours"
    fi
    echo "$manager, $case, LANGUAGE=$lang: $verdict; the menu read: $text"
    [ -n "${BRIXAMO_KEEP_SHOTS:-}" ] && mkdir -p "$BRIXAMO_KEEP_SHOTS" && cp -r "$shots" "$BRIXAMO_KEEP_SHOTS/" 2>/dev/null
    if [ "$verdict" = ok ]; then passed=$((passed + 1)); else failures=$((failures + 1)); echo "FAILED: $run"; fi
done
echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
