#!/bin/bash
# Two runs of one source at once: started together, one holds the lock of
# the source's manifests from set-up to its end, the other ends at once with
# exit code 27 and "another run of this source is in progress", having
# synced nothing; the current manifest the first leaves matches the slave
# (tests/tools/manifest_check.py --tree).  Once the first has ended, the next
# run takes the lock.  A run of another source with the same cache is not
# held up.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
CHECK=$SRC/tests/tools/manifest_check.py
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

# A tree whose copy lasts a few seconds: 6 MiB through a disk-write
# throttle of 2 MiB/s, so that the second run starts while the first works.
mkdir -p m/d other
for i in $(seq 1 12); do head -c 524288 /dev/urandom >"m/d/f$i"; done
echo small >other/x
THROTTLE="rate=2m,burst_rate=2m,burst_time=1s,start=00:00,end=00:00"
run() {  # NAME MASTER SLAVE: output in NAME.out, exit code in NAME.rc
  local rc=0
  "$ENGINE" --disable_ipc -m "$2" -s "$3" --cache_path "$WORK/cache" --manifest_mode input_output \
    --throttle_disk_write_throughput "$THROTTLE" >"$1.out" 2>&1 || rc=$?
  echo "$rc" >"$1.rc"
}

run a m s &
run b m s &
wait
codes=$(cat a.rc b.rc | sort | tr '\n' ' ')
expect_eq "$codes" "0 27 " "exit codes of the two runs ($(tail -3 a.out b.out))"
loser=a
[ "$(cat b.rc)" = 27 ] && loser=b
grep -qF "The sync could not start: another run of this source is in progress" "$loser.out" ||
  fail "the refused run does not say why: $(cat "$loser.out")"
! grep -q 'Synced:' "$loser.out" || fail "the refused run synced items: $(grep 'Synced:' "$loser.out")"
diff -r m s || fail "the slave differs from the master"
python3 "$CHECK" cache/manifest/m_current.txt --tree s || fail "the current manifest does not match the slave"
[ ! -e cache/manifest/m_new.txt ] || fail "a temporary manifest was left"

# The lock went with the run that held it.
"$ENGINE" --disable_ipc -m m -s s --cache_path "$WORK/cache" --manifest_mode input_output >c.out 2>&1 ||
  fail "the next run: $(tail -5 c.out)"
grep -qE 'Sync complete: [0-9]+ processed, 0 synced' c.out || fail "the next run: $(grep 'Sync complete' c.out)"

# Another source in the same cache runs beside a locked one.
cp -r m m2
run d m2 s2 &
first=$!
wait_until 120 test -s cache/manifest/m2_new.txt || fail "the throttled run did not start: $(cat d.out)"
"$ENGINE" --disable_ipc -m other -s s3 --cache_path "$WORK/cache" --manifest_mode input_output >e.out 2>&1 ||
  fail "a run of another source was held up: $(tail -5 e.out)"
wait "$first"
expect_eq "$(cat d.rc)" 0 "the run beside it: $(tail -3 d.out)"
echo "engine source lock: ok"
