#!/bin/bash
# A run whose master is one file (--master m/f --slave s/f) killed (SIGKILL)
# at several moments of the copy of a changed version: as the copy begins,
# half way, and once its temporary holds every byte (the kill then lands
# about the move): on a local slave, through the master's remap layer, as
# a VHD image through the slave's filter layer, and to a stock Apache mod_dav,
# plain and as a VHD image; and a new version of an image copied whole to the
# storage test server.  Under the file's name there is always the
# earlier version or the new one whole (an image: the earlier image, or the
# new payload with its footer; on Apache, once it has carried out what
# reached it before the kill); the next run completes the new version and
# leaves no temporary beside it, and the one after finds nothing to do.
# Killed half way and given up (the master is the version backed up again),
# the run leaves a temporary that the next run, with nothing to copy,
# removes: locally, with the manifest and without, and on Apache.
# Stopped by SIGTERM, the run says what the next run does, and locally that
# run resumes the temporary, as it does a file's inside a folder.  Each run
# is slowed by the throttle and killed once its temporary holds so much.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup f

SIZE=$((6 << 20))
RATE="rate=2m,burst_rate=2m,burst_time=1s,start=00:00,end=00:00"
mkdir -p m s v r
VERSION=0
new_version() {  # m/f gets new data and a time of its own
  VERSION=$((VERSION + 1))
  head -c "$SIZE" /dev/urandom >m/f
  touch -d "@$((1600000000 + VERSION))" m/f
}
stamp() { stat -c '%s %Y %i' "$1" 2>/dev/null; }
# vhd_whole IMAGE: IMAGE is m/f as a fixed VHD: the payload, then a footer
# of this creator whose current size is the payload's and whose checksum holds
vhd_whole() {
  [ "$(size_of "$1")" -eq $((SIZE + 512)) ] && cmp -s -n "$SIZE" m/f "$1" &&
    tail -c 512 "$1" | python3 -c '
import sys
b = sys.stdin.buffer.read()
ok = b[:8] == b"conectix" and b[28:32] == b"thrr" and int.from_bytes(b[48:56], "big") == int(sys.argv[1])
ok = ok and (int.from_bytes(b[64:68], "big") + sum(b[:64]) + sum(b[68:])) & 0xFFFFFFFF == 0xFFFFFFFF
sys.exit(0 if ok else 1)' "$SIZE"
}
# whole KIND FILE: FILE holds the new version whole; earlier_or_whole: or
# the earlier one (the copy `earlier`)
whole() { if [ "$1" = vhd ]; then vhd_whole "$2"; else cmp -s m/f "$2"; fi; }
earlier_or_whole() { cmp -s earlier "$2" || whole "$1" "$2"; }
# under_way PID WHERE BYTES STAMP: the engine ended, or the temporary in
# WHERE holds BYTES, or the file itself changed from STAMP
under_way() {
  ! kill -0 "$1" 2>/dev/null || [ "$(size_of "$2/$TEMP")" -ge "$3" ] || [ "$(stamp "$2/f")" != "$4" ]
}

# stop_at NAME WHERE BYTES SIGNAL ARGS...: a throttled run of ARGS over a
# new version, stopped with SIGNAL once its temporary in WHERE holds BYTES
# (a copy just begun: 1); when BYTES are fewer than the file's, it must
# still be running then.
stop_at() {
  local name=$1 where=$2 bytes=$3 signal=$4
  shift 4
  local before
  before=$(stamp "$where/f")
  new_version
  local slow=(--throttle_disk_write_throughput "$RATE")
  # Apache stores what a PUT sends only once it has all of it: a copy in
  # ranges of 1 MiB shows it under way.
  case "$*" in *http://*) slow=(--throttle_network "$RATE" --buffer_size $((1 << 20))) ;; esac
  "$SYNC" --disable_ipc "$@" "${slow[@]}" >"out.$name" 2>&1 &
  local pid=$!
  wait_until 120 under_way "$pid" "$where" "$bytes" "$before" || fail "$name: the copy never got under way"
  if [ "$bytes" -lt "$SIZE" ]; then
    expect "$name: the run is stopped part way" kill "-$signal" "$pid"
  else
    kill "-$signal" "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  # What reached Apache before the kill it carries out all the same.
  case "$*" in *http://*) wait_dav_idle ;; esac
}
# kill_at NAME KIND WHERE BYTES SIGNAL ARGS...: stop_at, then the file's
# checks and the next two runs'.
kill_at() {
  local name=$1 kind=$2 where=$3 bytes=$4 signal=$5
  shift 5
  cp "$where/f" earlier
  stop_at "$name" "$where" "$bytes" "$signal" "$@"
  if [ "$bytes" -lt "$SIZE" ]; then
    expect "$name: the file is its earlier version" cmp earlier "$where/f"
  else
    expect "$name: the file is its earlier version or the new one whole" earlier_or_whole "$kind" "$where/f"
  fi
  if [ "$signal" = TERM ]; then
    expect --show "out.$name" "$name: the run says it was interrupted, and what the next run does" \
      grep -qF "Sync interrupted by SIGTERM; the next run resumes it, and takes up each file whose copy was cut short where that copy stopped (unless the file changed since). Done so far: " "out.$name"
  fi
  engine "$name rerun" "$@"
  expect_eq "$rc" 0 "$name: the next run: $(tail -3 "out.$name rerun")"
  expect "$name: the next run completes the new version" whole "$kind" "$where/f"
  expect_eq "$(stray "$where")" "" "$name: no temporary is left"
  engine "$name again" "$@"
  expect_eq "$rc" 0 "$name: the run after it"
  expect --show "out.$name again" "$name: the run after it finds nothing to do" \
    grep -q "Sync complete: $PROCESSED processed, 0 synced, 0 deleted" "out.$name again"
}
# the items a run processes: the file, and the folder a joined tree makes up
PROCESSED=1
# given_up NAME WHERE ARGS...: a run of ARGS killed half way, after which
# the master is the backed-up version again (its data and time): the next
# run has nothing to copy, and removes the temporary that the killed run
# left beside the file.
given_up() {
  local name=$1 where=$2
  shift 2
  cp -p m/f kept
  stop_at "$name" "$where" $((SIZE / 2)) KILL "$@"
  expect "$name: the killed run left its temporary" test -s "$where/$TEMP"
  cp -p kept m/f
  engine "$name rerun" "$@"
  expect_eq "$rc" 0 "$name: the next run: $(tail -3 "out.$name rerun")"
  expect --show "out.$name rerun" "$name: the next run has nothing to copy" \
    grep -q "Sync complete: 1 processed, 0 synced, 0 deleted" "out.$name rerun"
  expect "$name: the file is the version backed up" cmp m/f "$where/f"
  expect_eq "$(stray "$where")" "" "$name: no temporary is left"
}
new_version
# ---- a local slave
engine "local first" --master m/f --slave s/f
expect_eq "$rc" 0 "local: the first run: $(tail -3 "out.local first")"
kill_at "local begun" file s 1 KILL --master m/f --slave s/f
kill_at "local half" file s $((SIZE / 2)) KILL --master m/f --slave s/f
kill_at "local whole" file s "$SIZE" KILL --master m/f --slave s/f
kill_at "local SIGTERM" file s $((SIZE / 2)) TERM --master m/f --slave s/f
expect --show "out.local SIGTERM rerun" "local: the run after SIGTERM resumes the temporary" \
  grep -q "appending to regular file" "out.local SIGTERM rerun"
given_up "local given up" s --master m/f --slave s/f
given_up "local given up, manifest" s --master m/f --slave s/f --manifest_mode input_output

# ---- the master through the remap layer (the file is a joined tree at f,
# below the folder the layer makes up)
REMAP=(--multi_master "$WORK/m/f" --multi_remotemaster f --slave r)
engine "remap first" "${REMAP[@]}"
expect_eq "$rc" 0 "remap: the first run: $(tail -3 "out.remap first")"
expect --show "out.remap first" "remap: the first run reads the joined tree" grep -q "Source root type: directory" "out.remap first"
PROCESSED=2
kill_at "remap half" file r $((SIZE / 2)) KILL "${REMAP[@]}"
PROCESSED=1

# ---- a VHD image through the slave's filter layer
VHD=(--master m/f --slave v/f --slave_filter mode=vhd)
engine "vhd first" "${VHD[@]}"
expect_eq "$rc" 0 "vhd: the first run: $(tail -3 "out.vhd first")"
expect "vhd: the first run writes the image" vhd_whole v/f
kill_at "vhd begun" vhd v 1 KILL "${VHD[@]}"
kill_at "vhd half" vhd v $((SIZE / 2)) KILL "${VHD[@]}"
kill_at "vhd whole" vhd v $((SIZE + 512)) KILL "${VHD[@]}"

# ---- stock Apache, the file and a VHD image
start_dav_apache
engine "apache first" --master m/f --slave "${DAV_URL}f" --initdir
expect_eq "$rc" 0 "apache: the first run: $(tail -3 "out.apache first")"
D=$DAV_DIR/data
kill_at "apache half" file "$D" $((SIZE / 2)) KILL --master m/f --slave "${DAV_URL}f"
kill_at "apache whole" file "$D" "$SIZE" KILL --master m/f --slave "${DAV_URL}f"
expect "apache: the data went to the temporary, which took the file's name in one MOVE" \
  grep -q "^MOVE /dav/$TEMP 204 " "$DAV_LOG"
given_up "apache given up" "$D" --master m/f --slave "${DAV_URL}f"
engine "apache vhd first" --master m/f --slave "${DAV_URL}img/f" --slave_filter mode=vhd --initdir
expect_eq "$rc" 0 "apache vhd: the first run: $(tail -3 "out.apache vhd first")"
kill_at "apache vhd half" vhd "$D/img" $((SIZE / 2)) KILL --master m/f --slave "${DAV_URL}img/f" --slave_filter mode=vhd

# ---- a VHD image on the storage test server, which keeps hashes (of the
# stored image, not the payload) and changes by a multi-extent write only a
# file it holds: the new image goes to a temporary made by its first write
start_storage_server
engine "storage vhd first" --master m/f --slave "${STORE_URL}img/f" --slave_filter mode=vhd --initdir
expect_eq "$rc" 0 "storage vhd: the first run: $(tail -3 "out.storage vhd first")"
new_version
engine "storage vhd changed" --master m/f --slave "${STORE_URL}img/f" --slave_filter mode=vhd
expect_eq "$rc" 0 "storage vhd: the run of a new version: $(tail -3 "out.storage vhd changed")"
expect "storage vhd: the image is the new version whole" vhd_whole "$STORE/root/img/f"
expect_eq "$(stray "$STORE/root/img")" "" "storage vhd: no temporary is left"
