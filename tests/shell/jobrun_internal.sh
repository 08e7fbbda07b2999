# The task kinds the job runner carries out itself, through test-tool jobrun:
#   - "snaptev" sends "snap_tev_tasks" (retry_attempt 0, timeout_sec 20) and
#     an answer SUCCESS "0" ends it COMPLETED with no error and notice 266;
#   - a "dummy" task with status 5 fails with event 270000 + its code;
#   - an "alert" of type 117 sends "snapshot_postsync"; one without "type"
#     ends FAILED with its notice;
#   - "snap" is reported started, then SKIPPED.
. "$(dirname "$0")/lib.sh"

use_app_dir
got=$("$TT" jobrun --tev-answer "0:0:" \
  "t snaptev recyc=stalled -- x" \
  "d dummy -- x --task_status=5 --event_error_code=82 --event_error_message=boom" \
  "a alert type=117 volume_id=v1 task_type=nas -- x" \
  "n alert -- x" \
  "p snap -- x")

grep -qx 'COMMAND snap_tev_tasks job_hashid=jobhash job_id=job retry_attempt=0 task_hashid=t timeout_sec=20' <<<"$got" \
  || fail "restore-point request: $(grep snap_tev <<<"$got")"
grep -q '^TaskState error=0 .* state=2 .*task_hashid=t ' <<<"$got" || fail "answered request not 2/0"
grep -qx 'EVENT 266 0 ' <<<"$got" || fail "notice 266"
grep -q '^EVENT 23[89]' <<<"$got" && fail "error event for a successful answer"

grep -q '^TaskState error=2 .* state=5 .*task_hashid=d ' <<<"$got" || fail "failed dummy"
grep -qx 'EVENT 270082 boom' <<<"$got" || fail "dummy failure event"

grep -qx 'COMMAND snapshot_postsync type=nas volume=v1' <<<"$got" || fail "post-sync report"
grep -q '^TaskState .* state=2 .*task_hashid=a ' <<<"$got" || fail "alert not COMPLETED"
grep -q '^TaskState error=2 .* state=5 .*task_hashid=n ' <<<"$got" || fail "alert without type not FAILED"
grep -qx 'EVENT 103 n' <<<"$got" || fail "alert without type: no failure notice"

grep -q '^TaskState .* state=1 .*task_hashid=p ' <<<"$got" || fail "snap not started"
grep -q '^TaskState .* state=3 .*task_hashid=p ' <<<"$got" || fail "snap not SKIPPED"
grep -qx 'EVENT 114' <<<"$got" || fail "job end"
echo ok
