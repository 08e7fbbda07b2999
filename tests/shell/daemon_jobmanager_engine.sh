# "SyncNow" end to end with the real engine: the daemon runs the job's sync
# task with TovriHarbor_Sync, the stored job record reaches COMPLETED with
# error state 0, the sync task's stored "Processed" file count is the tree's,
# and the trees are equal.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"

need_no_daemon
ENGINE=$BIN/TovriHarbor_Sync job_home $'starttime: "03:17"\ninterval: "0"'
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
start_daemon
"$TT" queue send tovri_service_queue SyncNow
# The run is stored IN_PROGRESS when it starts and COMPLETED when it ends;
# the limit leaves room for a loaded machine.
wait_until 120 eval '[ "$(job_record)" = "2 0" ]' || fail "job state and error: expected [2 0], got [$(job_record)]"
expect_eq "$(sync_task_record)" "2 0 $(find "$WORK/master" -type f | wc -l)" "sync task: state, error, files"
diff -r "$WORK/master" "$WORK/slave" || fail "trees differ"
stop_daemon
echo ok
