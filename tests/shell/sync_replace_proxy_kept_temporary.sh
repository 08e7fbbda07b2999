#!/bin/bash
# The temporary that a store removing a changed file before it refuses the
# move (the fault proxy's lose_destination) leaves with the file's new data
# stays exactly while it may be the store's only copy of a file the source
# still has.  Against Apache behind the proxy, in runs that list the backup
# and runs that trust the manifest, with and without --allow_delete:
#   - the source's file is then deleted: the next run warns of no type and
#     ends 0; with --allow_delete it removes the temporary, without it the
#     temporary stays; the run after it finds nothing to do;
#   - the file's next step fails before it takes the temporary up (a change
#     list that cannot be read): the temporary still holds the data; the run
#     after it makes the file the source's, leaves no temporary, and the
#     next one finds nothing to do.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup f
command -v curl >/dev/null || skip "no curl"
start_fault_proxy
PREFIX=/dav/
mkdir -p m cl
echo beside >m/other
# a change list that cannot be read, for every file of the tree
echo junk >cl/f

VERSION=0
version() {
  VERSION=$((VERSION + 1))
  head -c 700000 /dev/urandom >m/f
  touch -d "@$((1600000000 + VERSION))" m/f
}
# the temporaries on the store (not Apache's own records of them)
left() { find "$STORED" -name .DAV -prune -o -name '*.krand.*' -printf '%f\n' | sort; }
synced() { sed -n 's/.*Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "out.$1"; }

# mode | deletes | what then happens to the file
while IFS='|' read -r mode del then; do
  name="$mode, $del, $then"
  curl -sS -o /dev/null -X DELETE "$SLAVE"
  RUN=(--master m --slave "$SLAVE" --cache_path "$WORK/cache.$mode.$del.${then// /_}" --disable_retry_delay)
  [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
  [ "$del" = keep ] || RUN+=(--allow_delete)
  version
  engine "$name, before"
  expect_eq "$rc" 0 "$name: the run before: $(tail -3 "out.$name, before")"
  version
  cp m/f kept
  proxy_fault MOVE lose_destination
  engine "$name, refused"
  rm -f "$PROXY/control"
  expect_eq "$rc" 12 "$name: the refused run ends with errors: $(tail -3 "out.$name, refused")"
  expect "$name: the refused run leaves the new data in the temporary" cmp kept "$STORED/$TEMP"
  if [ "$then" = "master gone" ]; then
    rm m/f
    engine "$name"
    expect_eq "$rc" 0 "$name: the run ends 0: $(tail -3 "out.$name")"
    expect --show "out.$name" "$name: no warning of a type" ! grep -q "could not determine its type" "out.$name"
    if [ "$del" = keep ]; then
      expect_eq "$(left)" "$TEMP" "$name: the temporary stays (the run keeps what the source lacks)"
    else
      expect_eq "$(left)" "" "$name: the temporary is removed"
    fi
    engine "$name, again"
    expect_eq "$rc $(synced "$name, again")" "0 0" "$name: the next run: exit code, synced"
  else
    engine "$name" --change_list "$WORK/cl"
    expect --show "out.$name" "$name: the file's step fails on its change list" \
      grep -q "changelist open failed" "out.$name"
    expect "$name: the temporary still holds the data" cmp kept "$STORED/$TEMP"
    engine "$name, room"
    expect_eq "$rc" 0 "$name: the run with room: $(tail -3 "out.$name, room")"
    expect "$name: the run with room makes the file the source's" cmp m/f "$STORED/f"
    expect_eq "$(left)" "" "$name: the run with room leaves no temporary"
    engine "$name, again"
    expect_eq "$rc $(synced "$name, again")" "0 0" "$name: the next run: exit code, synced"
  fi
  rm -f m/f
done <<'TABLE'
listing|keep|master gone
listing|allow_delete|master gone
manifest|keep|master gone
manifest|allow_delete|master gone
listing|keep|step cut short
listing|allow_delete|step cut short
manifest|keep|step cut short
manifest|allow_delete|step cut short
TABLE
exit 0
