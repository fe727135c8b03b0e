#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The translators' files in po/: the template is the one the desktop's English texts give (so no new
# or changed text escapes the translators), and every language of LINGUAS has a valid catalogue that
# translates each message of the template, none left fuzzy or empty.
# Usage: translation-catalogues.sh      exit 77 (skipped) when gettext is not installed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v msgfmt >/dev/null && command -v xgettext >/dev/null || { echo "skipped: gettext is not installed"; exit 77; }
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
bash "$top/scripts/update-po.sh" --check >/dev/null 2>&1 || fail "po/brixamo.pot is out of date: run scripts/update-po.sh"
messages=$(msgattrib --no-obsolete "$top/po/brixamo.pot" | grep -c '^msgid ' || true)
messages=$((messages - 1))  # the header
languages=0
while read -r lang; do
    [ -n "$lang" ] && [ "${lang#\#}" = "$lang" ] || continue
    languages=$((languages + 1))
    po=$top/po/$lang.po
    [ -f "$po" ] || { fail "po/LINGUAS names $lang, which has no catalogue"; continue; }
    stats=$(LC_ALL=C msgfmt -c --statistics -o /dev/null "$po" 2>&1) || { fail "$lang: $stats"; continue; }
    [ "$stats" = "$messages translated messages." ] || fail "$lang: $stats (the template has $messages)"
    grep -q "^\"Language: $lang\\\\n\"$" "$po" || fail "$lang: the header names another language"
done <"$top/po/LINGUAS"
[ $languages -ge 9 ] || fail "only $languages languages"
if [ $failures -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
[ $failures -eq 0 ]
