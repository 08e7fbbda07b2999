#!/bin/bash
# A WebDAV listing is read in any order: the responses of a multi-status
# answer come in no set order, and the collection's own entry is the one
# whose href names it.  The tests' Apache behind the fault proxy
# (tests/dav/fault_proxy.py, reorder), which puts each listing's own entry
# last, or in the middle of its members: a backup of a tree (files, folders
# nested and empty, names that are escaped in an href), its unchanged rerun
# and a restore from it into an empty folder end 0; the rerun sends nothing,
# and the restore gives back every file.  Such listings used to fail at the
# rerun and the restore (the first entry taken for the collection's own, a
# member for another collection: exit 28).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup x
mkdir -p "m/sub/deeper" "m/with space" m/empty
for f in a b c; do echo "$f" >"m/$f"; done
echo d >m/sub/d
echo e >m/sub/deeper/e
echo f >"m/with space/f%20g"
echo h >"m/sub/ü h"
start_fault_proxy
RUN=(--disable_retry_delay --max_retries 0)

# the requests of one method the proxy answered after line MARK of its log
since() {
  tail -n +"$(($1 + 1))" "$PROXY/log" | python3 -c '
import json, sys
print(sum(1 for e in map(json.loads, sys.stdin) if e["method"] == sys.argv[1]))' "$2"
}

for place in last middle; do
  printf '{"faults": [{"method": "PROPFIND", "action": "reorder", "place": "%s"}]}\n' "$place" >"$PROXY/control"
  name="own entry $place"
  engine "$name, backup" -m m -s "${SLAVE}$place/" --cache_path "$WORK/cache.$place"
  expect_eq "$rc" 0 "$name: the backup ends 0: $(tail -3 "out.$name, backup")"
  mark=$(wc -l <"$PROXY/log")
  engine "$name, rerun" -m m -s "${SLAVE}$place/" --cache_path "$WORK/cache.$place"
  expect_eq "$rc" 0 "$name: the unchanged rerun ends 0: $(tail -3 "out.$name, rerun")"
  expect_eq "$(since "$mark" PUT)" 0 "$name: the unchanged rerun sends nothing"
  expect_eq "$(since "$mark" DELETE)" 0 "$name: the unchanged rerun removes nothing"
  expect --show "$WORK/proxy/log" "$name: the listings were reordered" grep -q '"action": "reorder"' "$PROXY/log"
  engine "$name, restore" -m "${SLAVE}$place/" -s "restore.$place" --cache_path "$WORK/cache.restore.$place"
  expect_eq "$rc" 0 "$name: the restore ends 0: $(tail -3 "out.$name, restore")"
  expect "$name: the restore gives back every file and folder" diff -r m "restore.$place"
done
rm -f "$PROXY/control"
exit 0
