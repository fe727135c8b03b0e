#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The context menus of real file managers on a virtual display, and what their items then do: on a
# cabinet (by name and by content alone) "Extract cabinet here", on a folder and on a plain file
# "Compress to cabinet"; "Extract cabinet here" on a file named .cab that is no cabinet shows the
# error and writes nothing, "Compress to cabinet" on a cabinet named otherwise compresses it as a
# file; the desktop entry given that same non-cabinet shows the error too. The archive managers' own
# entries (File Roller's in Nemo, Ark's in Dolphin, where they are installed) are there beside ours
# under other names, and with LANGUAGE=de and =fr our entries are in that language, as po/
# translates them.
# The installed tree comes from `cmake --install` of the build tree given (DESTDIR, prefix /usr),
# found by the file managers through XDG_DATA_DIRS. Each menu is read from a screenshot: what the
# menu changed on screen, cropped and read by OCR, which also says where an item is to be clicked.
# Every menu read is printed.
# Usage: file-manager-menus.sh BUILD_DIR      exit 77 (skipped) when no file manager or tool is here.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "skipped: $*"; exit 77; }
for tool in Xvfb openbox xdotool import convert tesseract dbus-run-session gio; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/deps.sh test)"
done
managers=()
command -v dolphin >/dev/null && managers+=(dolphin)
command -v nemo >/dev/null && managers+=(nemo)
# Caja offers FileManager-Actions only through its caja-actions extension.
command -v caja >/dev/null && [ -n "$(find /usr/lib -path '*caja/extensions-2.0*' -name '*caja-actions*' 2>/dev/null)" ] &&
    managers+=(caja)
[ ${#managers[@]} -gt 0 ] || skip "neither Dolphin, Nemo nor Caja with caja-actions is installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
export PATH=$work/root/usr/bin:$PATH

# One folder a case, each holding the one item whose menu is read.
make_cases() {
    local cases=$1
    mkdir -p "$cases/folder/Annual  Report" "$cases/file" "$cases/cabinet" "$cases/single" "$cases/fake" "$cases/realbin"
    echo "figures" >"$cases/folder/Annual  Report/q1.txt"
    echo "notes" >"$cases/file/field notes.txt"
    mkdir -p "$cases/make/Photos" && echo "pixels" >"$cases/make/Photos/a.txt" && echo "more" >"$cases/make/Photos/b.txt"
    echo "setup" >"$cases/make/setup.txt"
    (unset DISPLAY WAYLAND_DISPLAY; brixamo "$cases/make/Photos" && brixamo "$cases/make/setup.txt") 2>/dev/null
    cp "$cases/make/PHOTOS.CAB" "$cases/cabinet/old photos.cab"
    cp "$cases/make/PHOTOS.CAB" "$cases/realbin/backup.bin"
    mv "$cases/make/SETUP.TX_" "$cases/single/SETUP.TX_"
    printf '<html>Not found</html>\n' >"$cases/fake/download.cab"
    rm -rf "$cases/make"
}
make_cases "$work/cases"
# case: the words the menu must show (either of two, split by "|"), those it must not, and the item
# then clicked, if any (the first of two that is there). Nemo offers "Compress to cabinet" on every
# item (it can leave out no type); the program is told which was picked. A cabinet named .bin is
# typed by its content where the file manager looks (Dolphin): it is then offered Extract, which
# extracts it, else Compress, which compresses it as a file.
declare -A want=([folder]="Compress to cabinet" [file]="Compress to cabinet" [cabinet]="Extract cabinet here"
    [single]="Extract cabinet here" [fake]="Extract cabinet here"
    [realbin]="Compress to cabinet|Extract cabinet here")
declare -A shun=([folder]="Extract cabinet here" [file]="Extract cabinet here" [cabinet]="Compress to cabinet"
    [single]="Compress to cabinet" [fake]="" [realbin]="")
declare -A click=([fake]="Extract cabinet" [realbin]="Compress to|Extract cabinet")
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
manager=$1 folder=$2 shots=$3 item=${4:-}
export LANGUAGE=${5:-en} LANG=${6:-C.UTF-8}
unset LC_ALL LC_MESSAGES
export HOME=$shots/home && mkdir -p "$HOME"
export XDG_DATA_DIRS=$ROOT/usr/share:/usr/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
# Caja's actions in its own menu, not in a submenu of their own.
mkdir -p "$XDG_CONFIG_HOME/caja-actions"
printf '[runtime]\nitems-create-root-menu=false\nitems-add-about-item=false\n' \
    >"$XDG_CONFIG_HOME/caja-actions/caja-actions.conf"
# A display number the server picks itself, free whatever else runs.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$shots/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$shots/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$shots/display")
openbox >/dev/null 2>&1 &
wm=$!
case $manager in
    dolphin) dolphin --new-window "$folder" >/dev/null 2>&1 & menu_key=Menu ;;
    nemo) nemo --no-desktop "$folder" >/dev/null 2>&1 & menu_key=shift+F10 ;;
    caja) caja --no-desktop "$folder" >/dev/null 2>&1 & menu_key=shift+F10 ;;
esac
fm=$!
name=$(basename "$folder")
for _ in $(seq 150); do xdotool search --onlyvisible --name "^$name" >/dev/null 2>&1 && break; sleep 0.2; done
sleep 2
xdotool key ctrl+a; sleep 1
import -window root "$shots/before.png"
xdotool key $menu_key; sleep 2
import -window root "$shots/menu.png"
if [ -n "$item" ]; then
    # Where the item's first word lies: its box in the cropped, scaled picture, back on the screen.
    box=$(convert "$shots/before.png" "$shots/menu.png" -compose difference -composite -colorspace gray \
        -threshold 1% -trim -format '%wx%h%O' info:)
    convert "$shots/menu.png" -crop "$box" +repage -scale 300% -colorspace gray "$shots/crop.png"
    off=${box#*+}
    tesseract "$shots/crop.png" - tsv 2>/dev/null >"$shots/words.tsv"
    at="" picked=""
    IFS='|' read -ra items <<<"$item"
    for label in "${items[@]}"; do
        at=$(awk -F'\t' -v a="${label% *}" -v b="${label#* }" -v ox="${off%+*}" -v oy="${off#*+}" '
            $12 == b && prev == a && line == $3 "." $4 "." $5 { printf "%d %d\n", ox + (pl + pw / 2) / 3, oy + (pt + ph / 2) / 3; exit }
            { prev = $12; line = $3 "." $4 "." $5; pl = $7; pt = $8; pw = $9; ph = $10 }' "$shots/words.tsv")
        [ -n "$at" ] && picked=$label && break
    done
    if [ -n "$at" ]; then
        xdotool mousemove $at click 1
        # The program's work, or its error window.
        for _ in $(seq 40); do
            xdotool search --name '^Brixamo - Error$' >"$shots/error" 2>/dev/null && break
            sleep 0.25
        done
        sleep 1
        import -window root "$shots/after.png"
        echo "$picked" >"$shots/clicked"
    fi
fi
case $manager in nemo) nemo --quit >/dev/null 2>&1 ;; caja) caja -q >/dev/null 2>&1 ;; esac
kill $fm $wm 2>/dev/null; kill $xvfb 2>/dev/null
wait 2>/dev/null
SESSION

failures=0 passed=0
fail() {
    failures=$((failures + 1))
    echo "FAILED: $*"
    return 0
}
# What the item clicked must have done in its folder: the error and nothing new, or a compressed
# file and no folder.
check_click() {
    local case=$1 dir=$2
    [ -f "$shots/clicked" ] || { fail "$manager, $case: \"${click[$case]}\" not found to click"; return; }
    case $case in
        fake)
            [ -s "$shots/error" ] || { fail "$manager, $case: no error window"; return; }
            [ "$(ls -A "$dir")" = download.cab ] || { fail "$manager, $case: wrote $(ls -A "$dir" | tr '\n' ' ')"; return; } ;;
        realbin)
            local made
            made=$(cd "$dir" && find . -mindepth 1 | sort | tr '\n' ' ')
            if [ "$(cat "$shots/clicked")" = "Compress to" ]; then
                [ "$made" = "./BACKUP.BI_ ./backup.bin " ] || { fail "$manager, $case: compressing made $made"; return; }
            else
                [ "$made" = "./backup ./backup.bin ./backup/a.txt ./backup/b.txt " ] ||
                    { fail "$manager, $case: extracting made $made"; return; }
            fi ;;
    esac
    echo "$manager, $case: \"$(cat "$shots/clicked")\" clicked, and it did that"
    passed=$((passed + 1))
}
# The menu the session took a picture of, as OCR reads it in the language's script.
menu_text() {
    [ -f "$shots/menu.png" ] && [ -f "$shots/before.png" ] || return 0
    local box
    box=$(convert "$shots/before.png" "$shots/menu.png" -compose difference -composite -colorspace gray \
        -threshold 1% -trim -format '%wx%h%O' info:)
    convert "$shots/menu.png" -crop "$box" +repage -scale 300% -colorspace gray "$shots/crop.png"
    tesseract -l "${ocr[$1]}" "$shots/crop.png" - 2>/dev/null | tr -s ' \n' '  '
}
for manager in "${managers[@]}"; do
    for case in folder file cabinet single fake realbin; do
        shots=$work/shots/$manager-$case
        mkdir -p "$shots"
        ROOT=$work/root timeout 120 dbus-run-session -- bash "$work/session.sh" "$manager" "$work/cases/$case" "$shots" \
            "${click[$case]:-}" >/dev/null 2>&1 || true
        text=$(menu_text en)
        unwanted=${shun[$case]}
        [ "$manager" = nemo ] && [ "$unwanted" = "Compress to cabinet" ] && unwanted=""
        verdict=ok
        grep -qE "${want[$case]}" <<<"$text" || verdict="no \"${want[$case]}\""
        [ -n "$unwanted" ] && grep -q "$unwanted" <<<"$text" && verdict="\"$unwanted\" offered"
        # Beside the archive manager's own entry, which is not ours: there once ours is taken away.
        if [ "$verdict" = ok ] && [ "$case" = cabinet ] && [ -n "${theirs[$manager]:-}" ]; then
            grep -qiF -- "${theirs[$manager]}" <<<"${text//Extract cabinet here/}" ||
                verdict="no \"${theirs[$manager]}\" of the archive manager beside ours"
        fi
        echo "$manager, $case: the menu read: $text"
        if [ "$verdict" = ok ]; then passed=$((passed + 1)); else fail "$manager, $case: $verdict; the menu read: $text"; fi
        [ -n "${click[$case]:-}" ] && check_click "$case" "$work/cases/$case"
    done
    make_cases "$work/cases-$manager" && rm -rf "$work/cases" && mv "$work/cases-$manager" "$work/cases"
    # Our two entries in the user's language, on a folder and on a cabinet.
    for lang in de fr; do
        for case in folder cabinet; do
            shots=$work/shots/$manager-$case-$lang
            mkdir -p "$shots"
            ROOT=$work/root timeout 120 dbus-run-session -- bash "$work/session.sh" "$manager" "$work/cases/$case" \
                "$shots" "" "$lang" "${locale[$lang]}" >/dev/null 2>&1 || true
            text=$(menu_text "$lang")
            wanted=$(translated "${want[$case]}" "$lang")
            unwanted=$(translated "${shun[$case]}" "$lang")
            [ "$manager" = nemo ] && [ "$case" = cabinet ] && unwanted=""
            verdict=ok
            [ -n "$wanted" ] || verdict="po/$lang.po does not translate \"${want[$case]}\""
            grep -qF -- "$(plain <<<"$wanted")" <<<"$(plain <<<"$text")" || verdict="no \"$wanted\""
            [ -n "$unwanted" ] && grep -qF -- "$(plain <<<"$unwanted")" <<<"$(plain <<<"$text")" &&
                verdict="\"$unwanted\" offered"
            echo "$manager, $case, LANGUAGE=$lang: the menu read: $text"
            if [ "$verdict" = ok ]; then passed=$((passed + 1)); else fail "$manager, $case, LANGUAGE=$lang: $verdict"; fi
        done
    done
done

# The desktop entry, as a double-click runs it, on the file named .cab that is none.
shots=$work/shots/entry && mkdir -p "$shots"
cat >"$work/entry.sh" <<'ENTRY'
set -u
shots=$1 file=$2
export HOME=$shots/home && mkdir -p "$HOME"
export XDG_DATA_DIRS=$ROOT/usr/share:/usr/share
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$shots/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$shots/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$shots/display")
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
gio launch "$ROOT/usr/share/applications/brixamo.desktop" "$file" >/dev/null 2>&1 &
for _ in $(seq 40); do xdotool search --name '^Brixamo - Error$' >"$shots/error" 2>/dev/null && break; sleep 0.25; done
import -window root "$shots/after.png"
kill $wm 2>/dev/null; kill $xvfb 2>/dev/null
wait 2>/dev/null
ENTRY
ROOT=$work/root timeout 60 bash "$work/entry.sh" "$shots" "$work/cases/fake/download.cab" >/dev/null 2>&1 || true
if [ -s "$shots/error" ] && [ "$(ls -A "$work/cases/fake")" = download.cab ]; then
    passed=$((passed + 1))
else
    fail "the desktop entry on a file named .cab that is none: error window ${shots}/error, wrote $(ls -A "$work/cases/fake" | tr '\n' ' ')"
fi
# BRIXAMO_KEEP_SHOTS=DIR keeps every screenshot taken, to look at.
[ -n "${BRIXAMO_KEEP_SHOTS:-}" ] && cp -r "$work/shots" "$BRIXAMO_KEEP_SHOTS/"
echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
