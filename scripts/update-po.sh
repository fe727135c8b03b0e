#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The translators' template po/brixamo.pot, made again from the texts the desktop shows (the desktop
# entry, the three file managers' actions, the metainfo), and every catalogue of po/LINGUAS brought
# up to it with msgmerge: a text that changed is marked fuzzy, a new one left empty, for the
# translator. The build merges the catalogues back into those files (resources/CMakeLists.txt).
# Usage: scripts/update-po.sh          after a change to one of those texts
#        scripts/update-po.sh --check  exit 1 when the template is not the one the texts give
set -euo pipefail
cd "$(dirname "$0")/.."
command -v xgettext >/dev/null || bash scripts/deps.sh build
its=$(ls /usr/share/gettext-*/its/metainfo.its | head -n 1)
keyfiles=(resources/brixamo.desktop resources/actions/*/*.desktop resources/actions/nemo/*.nemo_action)
metainfo=resources/org.brixamo.Brixamo.metainfo.xml.in
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Key files: the keys a person reads (the profiles' names show in the actions' settings).
xgettext --package-name=brixamo --msgid-bugs-address= --omit-header --sort-by-file --add-location=file \
    -L Desktop -k -kName -kGenericName -kComment -kTooltip -o "$tmp/keys.pot" "${keyfiles[@]}"
xgettext --package-name=brixamo --msgid-bugs-address= --omit-header --sort-by-file --add-location=file \
    --its="$its" -o "$tmp/metainfo.pot" "$metainfo"
{
    printf '# The texts of the Brixamo desktop files, for translators.\n'
    printf '# SPDX-License-Identifier: MIT\n'
    printf 'msgid ""\nmsgstr ""\n"Project-Id-Version: brixamo\\n"\n"Language: \\n"\n'
    printf '"MIME-Version: 1.0\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n\n'
    msgcat --sort-by-file "$tmp/keys.pot" "$tmp/metainfo.pot"
} >"$tmp/brixamo.pot"
if [ "${1:-}" = --check ]; then
    if ! diff -u po/brixamo.pot "$tmp/brixamo.pot"; then
        echo "po/brixamo.pot is not what the texts give: run scripts/update-po.sh" >&2
        exit 1
    fi
    exit 0
fi
cp "$tmp/brixamo.pot" po/brixamo.pot
while read -r lang; do
    [ -n "$lang" ] && [ "${lang#\#}" = "$lang" ] || continue
    if [ -f "po/$lang.po" ]; then
        msgmerge --quiet --update --backup=none --no-wrap po/"$lang".po po/brixamo.pot
    else
        msginit --no-translator --no-wrap --locale="$lang" -i po/brixamo.pot -o po/"$lang".po
    fi
done <po/LINGUAS
