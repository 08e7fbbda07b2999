#!/bin/bash
# A replacement by deltas on the storage test server (--subfile_mode
# input_output) whose move over the file fails, after which its temporary is
# lost: removed on the server, or its PROPFIND fails once.  The block
# signatures of the failed copy describe the temporary, not the file, which
# still holds its earlier version; the next run must not apply deltas made
# against them to that version.  Whatever the next run does, it never says
# synced over a file that differs from the master, and the change after it
# comes out right.  A store that keeps other bytes than it was sent is found
# out by the hash it gives of the temporary.
. "$(dirname "$0")/lib.sh"
command -v rdiff >/dev/null || skip "no rdiff"
. "$(dirname "$0")/replace/common.sh"
replace_setup big
start_storage_server
STORED=$STORE/root/dst
RUN=(--master m --slave "${STORE_URL}dst/" --cache_path "$WORK/cache" --subfile_mode input_output --disable_retry_delay)
# change N: one byte of m/big changed, and a time of its own
change() {
  printf '%02x' "$1" | dd of=m/big bs=1 seek=$((900000 * $1 + 11)) conv=notrunc status=none
  touch -d "@$((1600000000 + $1))" m/big
}
faults() { printf '{"faults": [%s]}\n' "$1" >"$STORE/control"; }
MOVE_FAILS=$(printf '{"method": "MOVE", "path": "/dst/%s", "action": "status", "status": 500}' "$TEMP")

# The server's file after a run: the master's, or the run failed.
# right_or_failed NAME
right_or_failed() {
  if [ "$rc" -eq 0 ]; then
    expect --show "out.$1" "$1: a run that ends 0 leaves the master's version" cmp m/big "$STORED/big"
  else
    expect --show "out.$1" "$1: a run that does not end 0 ends with errors" test "$rc" -eq 12
  fi
}
# the run after: a later change, clean, comes out right
later_change() {
  change "$1"
  engine "$2"
  expect_eq "$rc" 0 "$2: the run of a later change: $(tail -3 "out.$2")"
  expect "$2: the server's file is the master's" cmp m/big "$STORED/big"
}
# a failed move of the temporary over the file: exit 12, the earlier version stays
failed_move() {
  cp "$STORED/big" earlier
  change "$1"
  faults "$MOVE_FAILS"
  engine "$2"
  rm -f "$STORE/control"
  expect_eq "$rc" 12 "$2: the run whose move fails: $(tail -3 "out.$2")"
  expect "$2: the server keeps the earlier version" cmp earlier "$STORED/big"
  expect "$2: the new version is in the temporary" cmp m/big "$STORED/$TEMP"
}

mkdir -p m
head -c $((24 << 20)) /dev/urandom >m/big
change 0
engine first
expect_eq "$rc" 0 "the first run: $(tail -3 out.first)"
change 1
engine deltas
expect_eq "$rc" 0 "the run of deltas: $(tail -3 out.deltas)"
expect "the run of deltas: the server's file is the master's" cmp m/big "$STORED/big"

# ---- the temporary removed on the server
failed_move 2 "removed: move"
rm -f "$STORED/$TEMP"
engine "removed: next"
right_or_failed "removed: next"
later_change 3 "removed: later"

# ---- the temporary's PROPFIND fails (the probe at the next run's start,
# which is not tried again)
failed_move 4 "unprobed: move"
faults "$(printf '{"method": "PROPFIND", "path": "/dst/%s", "times": 1, "action": "status", "status": 500}' "$TEMP")"
engine "unprobed: next" --max_retries 0
rm -f "$STORE/control"
right_or_failed "unprobed: next"
later_change 5 "unprobed: later"

# ---- a store that keeps other bytes than it was sent: the hash it gives of
# the temporary tells it, and the file keeps its earlier version
cp "$STORED/big" earlier
change 6
faults "$(printf '{"method": "PATCH-APPLY", "path": "/dst/%s", "action": "flip"}' "$TEMP")"
engine "flipped"
rm -f "$STORE/control"
expect_eq "$rc" 12 "flipped: the run ends with errors: $(tail -3 out.flipped)"
expect "flipped: the server keeps the earlier version" cmp earlier "$STORED/big"
expect --show out.flipped "flipped: the run says the temporary's hash is not the master's" \
  grep -q "big was not replaced: its temporary $TEMP has the hash [0-9a-f]*, but the master's data have the hash $(sha1sum <m/big | cut -d' ' -f1)" out.flipped
engine "flipped: next"
expect_eq "$rc" 0 "flipped: the next run: $(tail -3 "out.flipped: next")"
expect "flipped: the next run leaves the master's version" cmp m/big "$STORED/big"
expect_eq "$(stray "$STORE/root")" "" "no temporary is left"
