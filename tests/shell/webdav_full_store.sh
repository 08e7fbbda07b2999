#!/bin/bash
# A full WebDAV store keeps nothing of the copies it has no room for, and
# every file that fits alone is done.  The tests' Apache serves a 48 MiB
# tmpfs and four new files of 20 MiB go to it: each copy that the store
# refuses (507 Insufficient Storage) removes its temporary there, and those
# that shared the store are copied again alone, so that the run ends 12
# with its 507 lines, no temporary on the store, no write tried again after
# a 507, and the two files that fit whole; once the store is made larger,
# the next run brings the rest.  The same against the storage test server
# on such a tmpfs (whose full disk answers 507).  There also a move of a
# changed file's temporary that the store refuses for want of room: the
# temporary goes, the file keeps its earlier version, and the copy, which
# was alone, is not tried again; where the store refuses the removal too,
# that is said once and the file keeps its earlier version; the next run
# brings the new version.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
# The test runs in a mount namespace of its own: its small stores end with
# it, whatever ends it.
if [ -z "${FULL_STORE_NAMESPACE:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "mounting a small tmpfs needs root"
  command -v unshare >/dev/null || skip "no unshare"
  unshare --mount --propagation private true 2>/dev/null || skip "this machine allows no mount namespace"
  rm -rf "$WORK"
  FULL_STORE_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "${_LIB_ARGS[@]}"
fi
command -v python3 >/dev/null || skip "no python3"
replace_setup f

# ---- the stores' disks, unmounted once their servers have stopped
MOUNTS=()
store_disk() {  # DIR: a 48 MiB tmpfs at DIR
  mkdir -p "$1"
  mount -t tmpfs -o size=48m tmpfs "$1" 2>"$WORK/mount.err" || skip "cannot mount a small tmpfs ($(cat "$WORK/mount.err"))"
  MOUNTS+=("$1")
}
finish() {
  [ -z "${DAV_DIR:-}" ] || "$SRC/scripts/dav-apache" stop "$DAV_DIR" >/dev/null 2>&1 || true
  if [ -n "${STORE_PID:-}" ]; then
    kill "$STORE_PID" 2>/dev/null || true
    wait "$STORE_PID" 2>/dev/null || true
  fi
  local dir
  for dir in "${MOUNTS[@]}"; do umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null || true; done
}
trap finish EXIT

mkdir -p m
for i in 1 2 3 4; do head -c $((20 << 20)) /dev/urandom >"m/f$i"; done

# full_store NAME FOLDER DISK: a first run onto the full store (the
# backup's folder FOLDER on the tmpfs DISK), then one after the disk was
# made larger.
full_store() {
  local name=$1 folder=$2 disk=$3 i whole=0 torn=
  engine "$name.full"
  expect_eq "$rc" 12 "$name, full: the run ends 12: $(tail -2 "out.$name.full")"
  expect --show "out.$name.full" "$name, full: the store's refusals are said" \
    grep -q "Insufficient Storage (507)" "out.$name.full"
  expect --show "out.$name.full" "$name, full: no write is tried again after a 507" \
    ! grep -q "Attempt to write file failed" "out.$name.full"
  expect_eq "$(stray "$disk")" "" "$name, full: no temporary is left on the store"
  for i in 1 2 3 4; do
    [ -e "$folder/f$i" ] || continue
    if cmp -s "m/f$i" "$folder/f$i"; then whole=$((whole + 1)); else torn="$torn f$i"; fi
  done
  expect_eq "$torn" "" "$name, full: every file on the store is whole"
  expect_eq "$whole" 2 "$name, full: the two files that fit alone are done"

  mount -o remount,size=128m "$disk" || fail "cannot make the tmpfs at $disk larger"
  engine "$name.room"
  expect_eq "$rc" 0 "$name, room made: the run ends 0: $(tail -2 "out.$name.room")"
  for i in 1 2 3 4; do expect "$name, room made: f$i is whole" cmp "m/f$i" "$folder/f$i"; done
  expect_eq "$(stray "$disk")" "" "$name, room made: no temporary is left on the store"
}

# ---- the tests' Apache
store_disk "$WORK/apache/data"
start_dav_apache
RUN=(--master m --slave "${DAV_URL}s/")
full_store apache "$DAV_DIR/data/s" "$DAV_DIR/data"

# ---- the storage test server
store_disk "$WORK/store/root"
start_storage_server
RUN=(--master m --slave "${STORE_URL}s/")
full_store storage "$STORE/root/s" "$STORE/root"

# ---- a move of a changed file's temporary refused for want of room
# the storage server's requests after line MARK of its log, as "METHOD PATH STATUS"
requests_since() {
  tail -n +"$(($1 + 1))" "$STORE/log" |
    python3 -c 'import json, sys; [print(e["method"], e["path"], e["status"]) for e in map(json.loads, sys.stdin)]'
}
cp "$STORE/root/s/f1" earlier
head -c $((20 << 20)) /dev/urandom >m/f1
touch -d @1600000001 m/f1
echo '{"faults": [{"method": "MOVE", "path": "/s/f1.krand.", "times": 1, "action": "status", "status": 507}]}' \
  >"$STORE/control"
mark=$(wc -l <"$STORE/log")
engine move
expect_eq "$rc" 12 "move refused: the run ends 12: $(tail -2 out.move)"
requests_since "$mark" >requests
expect --show requests "move refused: the move was sent once (a copy that failed alone is not tried again)" \
  test "$(grep -c "^MOVE /s/f1\.krand\." requests)" -eq 1
expect --show requests "move refused: its temporary was removed from the store" grep -q "^DELETE /s/f1\.krand\.[^ ]* 204$" requests
expect_eq "$(stray "$STORE/root")" "" "move refused: no temporary is left on the store"
expect "move refused: the file keeps its earlier version" cmp earlier "$STORE/root/s/f1"

# ---- the same where the store also refuses to remove the temporary: said
# once, not asked again; the next run removes it and brings the new version
echo '{"faults": [{"method": "MOVE", "path": "/s/f1.krand.", "times": 1, "action": "status", "status": 507},
  {"method": "DELETE", "path": "/s/f1.krand.", "action": "status", "status": 403}]}' >"$STORE/control"
mark=$(wc -l <"$STORE/log")
engine kept
expect_eq "$rc" 12 "removal refused: the run ends 12: $(tail -2 out.kept)"
requests_since "$mark" >requests
expect --show requests "removal refused: the removal was asked once" \
  test "$(grep -c "^DELETE /s/f1\.krand\." requests)" -eq 1
expect --show out.kept "removal refused: its failure is said (the removal's notice)" \
  grep -qP "\t403\tForbidden\t/s/f1\.krand\." out.kept
expect "removal refused: the file keeps its earlier version" cmp earlier "$STORE/root/s/f1"
rm -f "$STORE/control"
engine move.again
expect_eq "$rc" 0 "move again: the run ends 0: $(tail -2 out.move.again)"
expect "move again: the file is the new version" cmp m/f1 "$STORE/root/s/f1"
expect_eq "$(stray "$STORE/root")" "" "move again: no temporary is left on the store"
exit 0
