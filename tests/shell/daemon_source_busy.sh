# A job whose source another process still holds (as an engine that a
# killed daemon left behind would): after a run of the source by hand, a
# holder takes the lock of the source's manifests, and "SyncNow" runs the
# real engine, which the lock refuses (exit code 27). The job ends failed at
# once (not hanging, not completed): its stored record "2 2", its sync
# task's "5 2" (failed, with errors); the task's and the job's stored error
# message, the customer log and the client's "-g s" say "another run of this
# source is in progress"; the refused run copied nothing. Once the lock is
# free, the next "SyncNow" completes.
# The holder is a shell that keeps the lock's file open under flock until
# the test lets it go: no process is stopped, so nothing that becomes of
# the test's process group (a stopped process gets SIGHUP when its group is
# orphaned) can end the hold early.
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

# The run by hand makes the source's lock file (the same cache folder the
# daemon hands its engine); a file added after it is what the refused run
# would have copied.
"$BIN/TovriHarbor_Sync" --disable_ipc -m "$WORK/master" -s "$WORK/slave" --cache_path "$CACHE" \
  --manifest_mode input_output >"$WORK/first.out" 2>&1 || fail "the run by hand: $(tail -3 "$WORK/first.out")"
LOCK=$(echo "$CACHE"/manifest/*_lock)
[ -f "$LOCK" ] || fail "the run by hand left no lock file: $(ls "$CACHE/manifest")"
echo new >"$WORK/master/added.txt"
(
  exec 9<>"$LOCK"
  flock -n 9 || exit 1
  touch "$WORK/held"
  while [ ! -e "$WORK/release" ]; do sleep 0.1; done
) &
HOLDER=$!
wait_until 120 test -e "$WORK/held" || fail "the holder did not take the lock"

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

expect "the refused run copied nothing" test ! -e "$WORK/slave/added.txt"

touch "$WORK/release"
wait "$HOLDER" || fail "the holder did not hold the lock to its end"
HOLDER=

"$TT" queue send tovri_service_queue SyncNow >/dev/null
wait_until 120 eval '[ "$(job_record)" = "2 0" ]' || fail "the next run: $(job_record); $(daemon_trace)"
expect_eq "$(sync_task_record)" "2 0 $(find "$WORK/master" -type f | wc -l)" "the next run's task: state, error, files"
expect "the next run's copy is whole" diff -r "$WORK/master" "$WORK/slave"
stop_daemon
PID=
