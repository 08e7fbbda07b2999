# A job whose source another engine still syncs (as one that a killed
# daemon left behind would): that engine, run without the daemon link on
# the job's master, slave and cache, holds the lock of the source's
# manifests, and "SyncNow" runs the real engine, which the lock refuses
# (exit code 27). The job ends failed at once (not hanging, not completed):
# its stored record "2 2", its sync task's "5 2" (failed, with errors); the
# task's and the job's stored error message, the customer log and the
# client's "-g s" say "another run of this source is in progress".
# The holding engine syncs on undisturbed (its slave equals the master at
# its end); once it has ended, the next "SyncNow" completes.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"
need_no_daemon
ENGINE=$BIN/TovriHarbor_Sync job_home $'starttime: "03:17"\ninterval: "0"'
HOLDER=
trap 'kill $PID 2>/dev/null || true; [ -z "$HOLDER" ] || kill -KILL "$HOLDER" 2>/dev/null || true' EXIT
# The cache folder the daemon hands the job's engine: the job's
# "cache_location" with the application's folder below it.
CACHE=$WORK/cache/TovriHarbor/cache
REASON="another run of this source is in progress"
# The stored "error_msg" of the record of KIND ("task" or "job") whose id is
# ID and which ended last.
stored_error() {  # KIND ID
  python3 - "$TOVRI_HOME/Stats_$1_status.yaml" "$2" <<'PY'
import sys, yaml
runs = [r for r in yaml.safe_load(open(sys.argv[1])) or [] if str(r.get("id", "")) == sys.argv[2]]
print(max(runs, key=lambda r: int(r["end_ts"])).get("error_msg", "") if runs else "none")
PY
}

# The holder: a copy of several seconds (8 MiB more through a disk-write
# throttle of 1 MiB/s), stopped once it holds the lock, so that it outlasts
# the daemon's run however slowly the daemon starts; a stopped engine keeps
# its lock.
mkdir -p "$WORK/master/big"
for i in $(seq 1 16); do head -c 524288 /dev/urandom >"$WORK/master/big/f$i"; done
"$BIN/TovriHarbor_Sync" --disable_ipc -m "$WORK/master" -s "$WORK/slave" --cache_path "$CACHE" \
  --manifest_mode input_output \
  --throttle_disk_write_throughput "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00" \
  >"$WORK/holder.out" 2>&1 &
HOLDER=$!
wait_until 120 eval 'ls "$CACHE"/manifest/*_new.txt >/dev/null 2>&1' ||
  fail "the holding engine did not start: $(cat "$WORK/holder.out")"
kill -STOP "$HOLDER"

start_daemon
"$TT" queue send tovri_service_queue SyncNow >/dev/null
# The refused run ends at once; the limit leaves room for a loaded machine.
wait_until 120 eval '[ "$(job_record)" != none ] && [ "$(job_record)" != "1 0" ]' ||
  fail "the run did not end: $(job_record); $(daemon_trace)"
expect_eq "$(job_record)" "2 2" "the job: completed with errors"
read -r tstate terror _ <<<"$(sync_task_record)"
expect_eq "$tstate $terror" "5 2" "the sync task: failed, with errors"
for kind in "task docs" "job J1"; do
  text=$(stored_error $kind)
  expect "the ${kind%% *}'s stored error says why: $text" grep -qF "$REASON" <<<"$text"
done
expect "the customer log says why" wait_until 120 eval 'cat "$TOVRI_HOME"/Logs/cust-*.log | grep -F "$REASON" >/dev/null'
"$BIN/tovrimessage" -w 20 -g s </dev/null >"$WORK/status.out" 2>&1 || true
expect --show "$WORK/status.out" "-g s: the run completed with errors" grep -q "Completed .* with Errors" "$WORK/status.out"
expect --show "$WORK/status.out" "-g s: says why" grep -qF "$REASON" "$WORK/status.out"

kill -CONT "$HOLDER"
status=0
wait "$HOLDER" || status=$?
HOLDER=
expect_eq "$status" 0 "the holding engine's exit code ($(tail -3 "$WORK/holder.out"))"
expect "the holder's copy is whole" diff -r "$WORK/master" "$WORK/slave"

"$TT" queue send tovri_service_queue SyncNow >/dev/null
wait_until 120 eval '[ "$(job_record)" = "2 0" ]' || fail "the next run: $(job_record); $(daemon_trace)"
expect_eq "$(sync_task_record)" "2 0 $(find "$WORK/master" -type f | wc -l)" "the next run's task: state, error, files"
stop_daemon
PID=
