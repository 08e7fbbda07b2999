#!/bin/bash
# A changed large file whose run is stopped part way, by SIGTERM and by
# SIGKILL, on a local slave (with the options of a local job: manifest,
# check_time) and on a stock Apache mod_dav: while the new data go to the
# file's temporary, the slave's file stays its earlier version byte for
# byte; a restore meanwhile returns that version under the file's name and
# leaves the temporary out (the engine's name, never a user's file: it says
# so, and a second restore changes nothing); the next run completes, the
# slave then holds the new version and no
# temporary is left.  A run stopped by SIGTERM says so, and what the next
# run does: locally it resumes the temporary, while Apache keeps no hash of
# it, and the file is sent again whole.  The runs are slowed by the
# throttle, and each is stopped once its temporary holds some of the data.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup big

MIB=64  # the size of each version of m/big (new_version)
SLOW=(--throttle_disk_write_throughput "rate=4m,burst_rate=4m,burst_time=1s,start=00:00,end=00:00")
JOB=(--cache_path "$WORK/cache" --manifest_mode input_output --allow_delete --check_time --subfile_mode none)

stamp() { stat -c '%s %y %i' "$1" 2>/dev/null; }
# under_way PID DIR STAMP: the engine runs, and its temporary in DIR holds at
# least 8 MiB of the copy (or the file itself changed from STAMP, as an
# engine that writes in place would change it)
under_way() {
  kill -0 "$1" 2>/dev/null && { [ "$(size_of "$2/$TEMP")" -ge $((8 << 20)) ] || [ "$(stamp "$2/big")" != "$3" ]; }
}

# stop_part_way NAME SIGNAL WHERE ARGS...: a run of ARGS (throttled by the
# caller) stopped with SIGNAL once WHERE's temporary holds part of the data;
# then the checks of the earlier version, a restore from SOURCE, and the
# next run's.
stop_part_way() {
  local name=$1 signal=$2 where=$3 source=$4
  shift 4
  cp "$where/big" earlier
  local before
  before=$(stamp "$where/big")
  new_version
  "$SYNC" --disable_ipc "$@" >"out.$name" 2>&1 &
  local pid=$!
  wait_until 120 under_way "$pid" "$where" "$before" ||
    fail "$name: the copy never got under way: $(tail -3 "out.$name")"
  kill "-$signal" "$pid"
  wait "$pid" 2>/dev/null || true
  # What reached Apache before the signal it carries out all the same.
  case "$*" in *http://*) wait_dav_idle ;; esac
  expect "$name: the slave's file is its earlier version" cmp earlier "$where/big"
  expect "$name: the new data went to the temporary" test "$(size_of "$where/$TEMP")" -gt 0
  # SIGTERM is the engine's to handle: it says that the run was interrupted
  # and what the next run does (SIGKILL leaves no word).
  if [ "$signal" = TERM ]; then
    expect --show "out.$name" "$name: the run says it was interrupted, and what the next run does" \
      grep -qF "Sync interrupted by SIGTERM; the next run $NEXT_RUN. Done so far: " "out.$name"
  fi

  rm -rf restored
  engine "$name restore" --master "$source" --slave restored
  expect_eq "$rc" 0 "$name: a restore meanwhile: $(tail -3 "out.$name restore")"
  expect "$name: the restore returns the earlier version" cmp earlier restored/big
  expect_eq "$(stray restored)" "" "$name: the restore leaves the temporary out"
  expect --show "out.$name restore" "$name: the restore says it left the temporary out" \
    grep -qF "left out 1 temporaries of interrupted copies (the engine reserves their names for its temporaries and never copies them: $TEMP), removed 0 leftover temporaries" "out.$name restore"
  local restored
  restored=$(find restored -printf '%P %s %T@\n' | sort)
  engine "$name restore again" --master "$source" --slave restored
  expect_eq "$rc" 0 "$name: a second restore: $(tail -3 "out.$name restore again")"
  expect_eq "$(find restored -printf '%P %s %T@\n' | sort)" "$restored" "$name: a second restore changes nothing"
  expect --show "out.$name restore again" "$name: a second restore syncs nothing" \
    grep -q "Sync complete: [0-9]* processed, 0 synced, 0 deleted" "out.$name restore again"
  expect --show "out.$name restore again" "$name: a second restore says it left the temporary out" \
    grep -qF "left out 1 temporaries of interrupted copies (the engine reserves their names for its temporaries and never copies them: $TEMP), removed 0 leftover temporaries" "out.$name restore again"

  engine "$name rerun" "$@"
  expect_eq "$rc" 0 "$name: the next run: $(tail -3 "out.$name rerun")"
  expect "$name: the next run completes the new version" cmp m/big "$where/big"
  expect_eq "$(stray "$where")" "" "$name: no temporary is left"
  expect --show "out.$name rerun" "$name: no temporary is reported as an item" ! grep -q "KSyncReport.*krand" "out.$name rerun"
}

mkdir -p m
new_version
echo small >m/small

# ---- local slave, as a local job runs the engine
# (the next run resumes the cut copy from its temporary)
NEXT_RUN="resumes it, and takes up each file whose copy was cut short where that copy stopped (unless the file changed since)"
engine "local first" --master m --slave s "${JOB[@]}"
expect_eq "$rc" 0 "local: the first run: $(tail -3 "out.local first")"
for signal in TERM KILL; do
  stop_part_way "local SIG$signal" "$signal" s s --master m --slave s "${JOB[@]}" "${SLOW[@]}"
done
expect_eq "$(cat "$WORK"/cache/manifest/*_current.txt | grep -c krand || true)" 0 "local: the manifest records no temporary"

# ---- stock Apache
# (it keeps no hash of the temporary: the next run sends the file again whole)
NEXT_RUN="resumes it, and copies again from its start each file whose copy was cut short (the server keeps no hash of a partial copy)"
start_dav_apache
engine "apache first" --master m --slave "$DAV_URL"
expect_eq "$rc" 0 "apache: the first run: $(tail -3 "out.apache first")"
written=$(grep -c '^PUT /dav/big ' "$DAV_LOG" || true)
for signal in TERM KILL; do
  stop_part_way "apache SIG$signal" "$signal" "$DAV_DIR/data" "$DAV_URL" --master m --slave "$DAV_URL" \
    --throttle_network "rate=4m,burst_rate=4m,burst_time=1s,start=00:00,end=00:00"
done
# the replacement went to the temporary, and took the file's name in one MOVE
expect "apache: the data went to the temporary" grep -q "^PUT /dav/$TEMP " "$DAV_LOG"
expect_eq "$(grep -c '^PUT /dav/big ' "$DAV_LOG" || true)" "$written" "apache: no data went to the file itself after the first run"
expect "apache: the temporary was moved over the file" grep -q "^MOVE /dav/$TEMP 204 " "$DAV_LOG"
expect "apache: a next run removed a cut temporary, to send the file again whole" grep -q "^DELETE /dav/$TEMP 204 " "$DAV_LOG"
