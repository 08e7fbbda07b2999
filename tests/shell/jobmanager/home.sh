# Shared set-up of the job manager's daemon tests (sourced after lib.sh):
# a private application folder whose engine is ENGINE (the engine double by
# default), a sample tree $WORK/master, and a test home ($TOVRI_HOME) whose
# group "Config" holds one local-to-local job "J1" into $WORK/slave, with
# "sync_logs" "false", a one-second pause between tasks and the storage
# password $PASS (which no log, argument file or record may show); the home
# runs its stored jobs (lib.sh home_runs_stored_jobs).
# job_home SCHEDULE_LINES: the lines of the job's "schedule" child.
PASS=Pw-Job-4411
job_home() {
  use_app_dir
  mkdir -p "$APP/scripts"
  cp "$SRC"/scripts/app/* "$APP/scripts/"
  cp "${ENGINE:-$SRC/tests/shell/jobmanager/engine_double.sh}" "$APP/TovriHarbor_Sync"
  export ENGINE_TT=$TT ENGINE_LOG=$WORK/engine.log
  export TOVRI_HOME=$WORK/home
  mkdir -p "$TOVRI_HOME" "$WORK/master/sub/deeper" "$WORK/slave"
  local i
  for i in $(seq 1 25); do head -c $((i * 397)) /dev/urandom >"$WORK/master/file$i"; done
  echo deep >"$WORK/master/sub/deeper/leaf.txt"
  echo "two words" >"$WORK/master/sub/with space.txt"
  cat >"$TOVRI_HOME/Config.yaml" <<YAML
sync_logs: "false"
mode: sync
intertask_pause: "1"
job:
  - J1
YAML
  cat >"$TOVRI_HOME/Config_job.yaml" <<YAML
- node_id: J1
  node_type: job
  type: sync
  name: Sample
  pass: $PASS
  child:
    - node_id: docs
      node_type: tasks
      path: $WORK/master
      dst_path: $WORK/slave
      task_type: datasource
      cache_location: $WORK/cache
    - node_id: when
      node_type: schedule
$(sed 's/^/      /' <<<"$1")
YAML
  home_runs_stored_jobs
}
# The Tev double's configuration answer (start_tev_server first): the data
# token TOKEN and account "A77", buckets sent after one second, and job J1
# as job_home stores it, with its storage password $PASS.
tev_delivers_job() {  # TOKEN
  cat >"$TEV_DIR/config.yaml" <<YAML
status: "0"
payload:
  account_number: "A77"
  dataapi_token: $1
  bucket_age_limit: "1"
  sync_logs: "false"
  mode: sync
  intertask_pause: "1"
  job:
    - id: J1
      name: Sample
      type: sync
      pass: $PASS
      tasks:
        - id: docs
          path: $WORK/master
          dst_path: $WORK/slave
          task_type: datasource
          cache_location: $WORK/cache
      schedule:
        - id: when
          starttime: "03:17"
          interval: "0"
YAML
}
# What the daemon did, for failure messages: the commands of the ktest log in
# order, then the time, component and text (shortened) of the scheduler's and
# the job manager's lines in the general log.
daemon_trace() {
  echo "commands: $(ktest | ktest_names | tr '\n' ' ')"
  general | awk -F'\t' '$4 == "Kcheduler" || $4 == "KJobManager" { print $1, $4, substr($10, 1, 160) }'
}
# Whether the daemon has rebuilt its jobs from the stored configuration: a
# "ConfigChanged" after the first "ConfigReady".
# A ConfigChanged after the last ConfigReady (the log outlives a daemon).
jobs_in_use() { ktest | ktest_names | awk '$0 == "ConfigReady" { ok = 0 } $0 == "ConfigChanged" { ok = 1 } END { exit !ok }'; }
start_daemon() {
  daemon_start ConfigReady
  wait_until 120 jobs_in_use || fail "the stored jobs did not come into use: $(ktest | ktest_names | tr '\n' ' ')"
}
stop_daemon() {
  kill -TERM "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
}
# The readers of the stored status records (python3-yaml) share
# jobmanager/stored.py.
_stored_py() { PYTHONPATH="$SRC/tests/shell/jobmanager${PYTHONPATH:+:$PYTHONPATH}" python3 "$@"; }
# _stored_run JOB WHAT: of the job's stored run that ended last (stored.py's
# latest), WHAT: "run" its "STATE ERROR END-TIME", "session" its session id,
# "tasks" the stored records of the tasks it lists as its own, in its order,
# one "HASH-ID STATE ERROR" a line ("task_ends": "HASH-ID STATE ERROR
# END-TIME"). "none" without a run.
_stored_run() {
  _stored_py - "$TOVRI_HOME" "$1" "$2" <<'PY'
import sys
from stored import stored, latest
home, job, what = sys.argv[1:]
runs = [r for r in stored(home, "job") if str(r["hash_id"]).startswith(job + "_")]
if not runs: print("none"); sys.exit()
r = latest(runs)
if what == "run": print(r["state"], r["error"], r["end_ts"])
elif what == "session": print(r["session_id"])
else:
    own = next(c for c in r["child"] if c["node_id"] == "children")
    tasks = {t["node_id"]: t for t in stored(home, "task")}
    for _, key in sorted((v, k) for k, v in own.items() if k not in ("node_id", "node_type")):
        if key not in tasks: continue
        t = tasks[key]
        print(t["hash_id"], t["state"], t["error"], *([t["end_ts"]] if what == "task_ends" else []))
PY
}
# The last stored run of the job (default J1): "STATE ERROR END-TIME", or
# "none".
last_run() { _stored_run "${1:-J1}" run; }
# The stored record of J1's last run: "STATE ERROR"; "none" without one.
job_record() { last_run J1 | cut -d' ' -f1-2; }
# The stored "task_status" record of the sync task that ended last, as
# "STATE ERROR FILES" (FILES: the "Files" of its "Processed" section; "-"
# without one); "none" without one. Earlier runs' records may still be
# stored beside it until they are sent.
sync_task_record() { _sync_task record; }
# The hash id of that record; "none" without one.
sync_task_hash() { _sync_task hash; }
_sync_task() {  # record | hash
  _stored_py - "$TOVRI_HOME" "$1" <<'PY'
import sys
from stored import stored, latest
runs = [r for r in stored(sys.argv[1], "task") if str(r.get("id", "")) == "docs"]
if not runs: print("none"); sys.exit()
r = latest(runs)
if sys.argv[2] == "hash": print(r["hash_id"]); sys.exit()
stats = next(c for c in r["child"] if c["node_id"] == "stats")
n = len([k for k in stats if str(k).isdigit()]) // 3
items = [(str(stats.get(10 * i + 1, "")), str(stats.get(10 * i + 2, ""))) for i in range(1, n + 1)]
files, section = "-", None
for name, value in items:
    if name == "title": section = value
    elif section == "Processed" and name == "Files": files = value
print(r["state"], r["error"], files)
PY
}
