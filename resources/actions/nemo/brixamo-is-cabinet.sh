#!/bin/sh
# SPDX-License-Identifier: MIT
# Nemo's condition for the Brixamo actions: whether the one selected path is a cabinet as brixamo
# tells it, by content (a file that begins with the cabinet signature), whatever its name. Brixamo
# unpacks a cabinet and packs anything else, so "Compress to cabinet" is offered only where this
# says no and "Extract cabinet here" only where it says yes.
# Usage: brixamo-is-cabinet.sh yes|no PATH   exit 0 when PATH is (yes) or is not (no) a cabinet.
want=$1
path=$2
is=no
if [ -f "$path" ] && [ "$(LC_ALL=C head -c 4 -- "$path" 2>/dev/null)" = MSCF ]; then is=yes; fi
[ "$is" = "$want" ]
