#!/bin/bash
# The include-order check (scripts/check-layers) on copies of client/: it
# passes on the tree as it is and on a map that keeps a place for a folder
# not made yet; it fails, naming file, line, include and floors, on an
# include of a higher floor (quoted, angle-bracketed or relative), on one of
# another folder of the same floor, on a file in a folder the map does not
# name, and on a library without a map.
. "$(dirname "$0")/lib.sh"
CHECK=$SRC/scripts/check-layers
# A fresh copy of the sources in $WORK/tree.
fresh() { rm -rf "$WORK/tree" && mkdir "$WORK/tree" && cp -r "$SRC/client" "$WORK/tree/"; }
check() { python3 "$CHECK" "$WORK/tree" >"$WORK/out" 2>&1; }
plant() { mkdir -p "$(dirname "$WORK/tree/client/$1")" && printf '%s\n' "$2" >"$WORK/tree/client/$1"; }
# The check fails and says LINE (a whole line of its output; @F: any floor number).
refused() {  # WHAT LINE
  local pattern
  if check; then fail "$1 passed: $(cat "$WORK/out")"; fi
  pattern=$(printf '%s' "$2" | sed 's/[][\\.*^$(){}|+?]/\\&/g; s/@F/[0-9]+/g')
  grep -qxE -- "$pattern" "$WORK/out" || fail "$1: no line [$2] in: $(cat "$WORK/out")"
}

fresh
check || fail "the tree as it is: $(cat "$WORK/out")"
grep -q "all pointing down" "$WORK/out" || fail "summary line: $(cat "$WORK/out")"

# Upward, in the three spellings of an include.
for include in '"zadazav/session/KSyncSession.h"' '<zadazav/session/KSyncSession.h>' '"../session/KSyncSession.h"'; do
  fresh
  plant zadazav/item/Planted.cpp "#include $include"
  refused "upward include $include" \
    "client/zadazav/item/Planted.cpp:1: includes ${include:1:-1}: session (floor @F) is above item (floor @F)"
done

# Planted in a header of a nested folder, below other lines.
fresh
plant zadazav/webdav/neon/Planted.h "$(printf '#pragma once\n#include "zadazav/stack/KEndpointStackBuilder.h"')"
refused "upward include from a nested folder" \
  "client/zadazav/webdav/neon/Planted.h:2: includes zadazav/stack/KEndpointStackBuilder.h: stack (floor @F) is above webdav (floor @F)"

fresh
plant zadazav/local/Planted.cpp '#include "zadazav/webdav/KWebDavOps.h"'
refused "include across one floor" \
  "client/zadazav/local/Planted.cpp:1: includes zadazav/webdav/KWebDavOps.h: webdav shares floor @F with local; folders on one floor never include each other"

fresh
plant zadazav/newfolder/Planted.cpp '#include "zadazav/item/KSyncItemType.h"'
refused "folder without a place on the map" \
  "client/zadazav/newfolder/Planted.cpp: its folder is not on the map in client/zadazav/README.md"

fresh
rm "$WORK/tree/client/KThrottle/README.md"
refused "library without a map" "client/KThrottle: no folder map (a \`\`\`layers block in README.md)"

# Downward includes pass, and so does a place kept for a folder to come.
fresh
plant zadazav/session/Planted.cpp '#include "zadazav/item/KSyncItemType.h"'
sed -i '/^```layers$/a future' "$WORK/tree/client/tool/README.md"
check || fail "a downward include and a place for a folder to come: $(cat "$WORK/out")"
