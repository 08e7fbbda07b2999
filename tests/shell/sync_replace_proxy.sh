#!/bin/bash
# The replacement of a changed file on a stock Apache mod_dav behind a proxy
# that says a request went well when it did not (tests/dav/fault_proxy.py):
# the store's word is not taken for the replacement.  A temporary that was
# stored short (only the first half of each PUT body, answered 201) is not
# moved over the file; a MOVE answered 201 that never reached the server is
# found out, and so is one answered 201 after the source was deleted
# instead (the file keeps its earlier version of the same size, and the
# temporary is gone: the file does not show the temporary's ETag).  Either
# way the file keeps its last good version, the run ends with errors (12),
# and the next clean run mends the file; in runs that trust the manifest, as
# a job's do, and in runs that list the backup.  A MOVE that the server
# carries out as a copy (the proxy asks for a COPY instead) keeps the
# temporary there: the next clean run removes it, in either kind of run,
# and leaves the file the new version; so does one that deletes the file,
# its master gone (allow_delete).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup big
start_fault_proxy

# fault NAME METHOD ACTION: a run whose METHOD requests of the temporary the
# proxy breaks with ACTION, then a clean one
fault() {
  local name=$1
  cp "$STORED/big" earlier
  new_version
  printf '{"faults": [{"method": "%s", "path": "/dav/%s", "action": "%s"}]}\n' "$2" "$TEMP" "$3" >"$PROXY/control"
  engine "$name"
  rm -f "$PROXY/control"
  expect_eq "$rc" 12 "$name: the run ends with errors: $(tail -3 "out.$name")"
  expect "$name: the proxy broke the run's requests" grep -q "\"action\": \"$3\"" "$PROXY/log"
  expect "$name: the file keeps its last good version" cmp earlier "$STORED/big"
  expect --show "out.$name" "$name: the run does not say the file synced" ! grep -q "Synced: modifying regular file big" "out.$name"
  engine "$name, next"
  expect_eq "$rc" 0 "$name: the next run: $(tail -3 "out.$name, next")"
  expect "$name: the next run mends the file" cmp m/big "$STORED/big"
  expect_eq "$(stray "$STORED")" "" "$name: no temporary is left"
}

mkdir -p m
new_version
for mode in manifest listing; do
  RUN=(--master m --slave "$SLAVE" --cache_path "$WORK/cache.$mode" --disable_retry_delay)
  [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
  engine "$mode first"
  expect_eq "$rc" 0 "$mode: the first run: $(tail -3 "out.$mode first")"
  expect "$mode: the first run: Apache holds the file" cmp m/big "$STORED/big"

  fault "$mode short PUT" PUT half_body
  expect --show "out.$mode short PUT" "$mode short PUT: the run says the temporary is short" grep -q \
    "big was not replaced: its temporary $TEMP holds 4194304 bytes, but 8388608 bytes were sent" "out.$mode short PUT"
  fault "$mode MOVE not done" MOVE fake_done
  expect --show "out.$mode MOVE not done" "$mode MOVE not done: the run says the move was not done" grep -q \
    "The move of $TEMP over big was answered as done, but the temporary is still there" "out.$mode MOVE not done"
  fault "$mode MOVE lost" MOVE lose_source
  expect --show "out.$mode MOVE lost" "$mode MOVE lost: the run says the file is still its earlier one" grep -q \
    "The move of $TEMP over big was answered as done, but big is still the file it was (ETag " "out.$mode MOVE lost"

  # a server that copies what it is asked to move
  new_version
  printf '{"faults": [{"method": "MOVE", "path": "/dav/%s", "action": "copy_instead"}]}\n' "$TEMP" >"$PROXY/control"
  engine "$mode MOVE copied"
  rm -f "$PROXY/control"
  expect "$mode MOVE copied: the proxy copied the temporary" grep -q '"action": "copy_instead"' "$PROXY/log"
  expect "$mode MOVE copied: the server kept the temporary" test -e "$STORED/$TEMP"
  engine "$mode MOVE copied, next"
  expect_eq "$rc" 0 "$mode MOVE copied: the next run: $(tail -3 "out.$mode MOVE copied, next")"
  expect "$mode MOVE copied: the file is the new version" cmp m/big "$STORED/big"
  expect_eq "$(stray "$STORED")" "" "$mode MOVE copied: the next run leaves no temporary"

  engine "$mode compare" --diff_only
  expect_eq "$rc" 0 "$mode: a compare-only run finds the backup equal to its source: $(tail -3 "out.$mode compare")"

  # the same, then the master gone
  new_version
  printf '{"faults": [{"method": "MOVE", "path": "/dav/%s", "action": "copy_instead"}]}\n' "$TEMP" >"$PROXY/control"
  engine "$mode MOVE copied, deleted"
  rm -f "$PROXY/control"
  expect "$mode MOVE copied, deleted: the server kept the temporary" test -e "$STORED/$TEMP"
  mv m/big gone
  engine "$mode MOVE copied, deleted, next" --allow_delete
  mv gone m/big
  expect_eq "$rc" 0 "$mode MOVE copied, deleted: the next run: $(tail -3 "out.$mode MOVE copied, deleted, next")"
  expect "$mode MOVE copied, deleted: the file is deleted" test ! -e "$STORED/big"
  expect_eq "$(stray "$STORED")" "" "$mode MOVE copied, deleted: the next run leaves no temporary"
done
