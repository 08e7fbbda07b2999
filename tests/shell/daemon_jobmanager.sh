# The job manager in the daemon, with an engine double that speaks what an
# engine run says (progress reports over the inbox, exit code):
#   - "SyncNow": "Job_Audit", the job and task "TaskState" notices and
#     "task_list_change" in the ktest log; the stored job record COMPLETED
#     with error state 0; the sync task's stored statistics hold the engine's
#     sections with the tree's file count; the trees are equal; a second
#     "SyncNow" during the run starts nothing;
#   - the engine killed (SIGKILL) mid-run: the task stored FAILED (5), its
#     notice names exit code 137, event 215001 logged, the job stored with
#     errors; the next "SyncNow" completes and the trees are equal;
#   - the layout of "Stats" (13 scalars, 7 children in name order, children
#     by position, statistics under 10i+1..3), and after a restart and a
#     configuration change only the run that ended last stays;
#   - the job's password shows nowhere but in the configuration it came in.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"

need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
start_daemon
Q=tovri_service_queue
runs() { grep -c '^end ' "$ENGINE_LOG" 2>/dev/null || true; }
starts() { grep -c '^start ' "$ENGINE_LOG" 2>/dev/null || true; }
# A request sent while the scheduler still counts the last run (until its
# next pass) starts nothing: ask again every 3 s until engine run N starts.
sync_now_until_start() {
  local i want=$1
  for ((i = 0; i < 25; i++)); do
    "$TT" queue send $Q SyncNow
    wait_until 3 eval '[ "$(starts)" = "$want" ]' && return 0
  done
  return 1
}

# ---- a run to its end, with a second request during it ----
echo 2 >"$ENGINE_LOG.hold"
"$TT" queue send $Q SyncNow
wait_until 120 eval '[ "$(starts)" = 1 ]' || fail "no engine start: $(general | tail -n 20)"
"$TT" queue send $Q SyncNow
wait_until 120 eval '[ "$(job_record)" = "2 0" ]' || fail "job record: $(job_record)"
expect_eq "$(starts)" 1 "engine starts for two requests"
ktest | ktest_names >"$WORK/names"
for name in Job_Audit TaskState task_list_change status_report; do
  grep -qx "$name" "$WORK/names" || fail "no $name in the ktest log"
done
expect_eq "$(sync_task_record)" "2 0 27" "sync task: state, error, files"
diff -r "$WORK/master" "$WORK/slave" || fail "trees differ"
python3 - "$TOVRI_HOME/Stats_task_status.yaml" "$(sync_task_hash)" <<'PY' || fail "engine sections not stored"
import sys, yaml
r = next(r for r in yaml.safe_load(open(sys.argv[1])) if str(r["hash_id"]) == sys.argv[2])
stats = next(c for c in r["child"] if c["node_id"] == "stats")
keys = sorted(k for k in stats if isinstance(k, int))
titles = [stats[k + 1] for k in keys if k % 10 == 1 and stats[k] == "title"]
assert titles == ["Time", "Processed", "Transferred", "Subfile", "Skipped", "Rates", "Space", "Errors", "Debug"], titles
names = [stats[k] for k in keys if k % 10 == 1]
assert "task_session" not in names and "relative_progress" not in names, names
PY

# ---- the stored layout ----
python3 - "$TOVRI_HOME" <<'PY' || fail "Stats layout"
import sys, yaml
home = sys.argv[1]
jobs = yaml.safe_load(open(home + "/Stats_job_status.yaml"))
tasks = yaml.safe_load(open(home + "/Stats_task_status.yaml"))
scalars = ["end_ts", "error", "error_msg", "hash_id", "id", "info_msg", "name", "prev_relative_progress",
           "session_id", "start_ts", "state", "type", "warning_msg"]
children = ["cacheInfo", "children", "definitions", "kstats", "stats", "tev", "ui"]
for r in jobs + tasks:
    keys = [k for k in r if k not in ("node_id", "node_type", "child")]
    assert sorted(keys) == scalars, keys
    assert [c["node_id"] for c in r["child"]] == children, r["child"]
    assert r["node_id"] == "task_" + str(r["hash_id"])
    for c in r["child"]:
        if c["node_id"] == "stats":
            for k in c:
                if k in ("node_id", "node_type"): continue
                assert int(k) >= 11 and int(k) % 10 in (1, 2, 3), k
job = jobs[0]
assert job["node_type"] == "job_status" and job["type"] == "job"
pos = {k: v for k, v in next(c for c in job["child"] if c["node_id"] == "children").items()
       if k not in ("node_id", "node_type")}
assert sorted(pos.values()) == list(range(len(pos))), pos
assert set(pos) <= set(r["node_id"] for r in tasks), (pos, [r["node_id"] for r in tasks])
PY

# ---- the engine killed mid-run ----
echo 30 >"$ENGINE_LOG.hold"
sync_now_until_start 2 || fail "no second engine start"
pid=$(awk '$1 == "start" { p = $2 } END { print p }' "$ENGINE_LOG")
sleep 1
kill -9 "$pid"
wait_until 120 eval '[ "$(job_record)" = "2 2" ]' || fail "job record after the kill: $(job_record)"
# The previous run's records go when its tasks are released, which may come
# just after the job's record is stored.
wait_until 120 eval '[ "$(sync_task_record | cut -d" " -f1-2)" = "5 2" ]' ||
  fail "killed task: state, error: expected [5 2], got [$(sync_task_record | cut -d' ' -f1-2)]"
has_line 'error_msg=did not complete, error code 137' || fail "exit code 137 not reported"
general | grep -P '\t215001\t' >/dev/null || fail "no event 215001"
rm -f "$ENGINE_LOG.hold"
sync_now_until_start 3 || fail "no third engine start"
wait_until 120 eval '[ "$(job_record)" = "2 0" ]' || fail "job record after the rerun: $(job_record)"
diff -r "$WORK/master" "$WORK/slave" || fail "trees differ after the rerun"

# ---- restart and a configuration change: only the last run stays ----
stop_daemon
rm -f "$TOVRI_HOME"/Logs/ktest-*.log
start_daemon
python3 - "$TOVRI_HOME" <<'PY' || fail "runs kept after the restart"
import sys, yaml
jobs = yaml.safe_load(open(sys.argv[1] + "/Stats_job_status.yaml"))
assert len(jobs) == 1 and jobs[0]["state"] == 2 and jobs[0]["error"] == 0, jobs
tasks = yaml.safe_load(open(sys.argv[1] + "/Stats_task_status.yaml"))
kids = next(c for c in jobs[0]["child"] if c["node_id"] == "children")
assert sorted(r["node_id"] for r in tasks) == sorted(k for k in kids if k.startswith("task_")), tasks
PY
stop_daemon

# ---- the password ----
! grep -rl --exclude='Config*.yaml' -- "$PASS" "$TOVRI_HOME" "$WORK/engine.log" || fail "the password was written"
[ -z "$(ls "$TOVRI_HOME" | grep '^zadazav_')" ] || fail "argument file left behind"
echo ok
