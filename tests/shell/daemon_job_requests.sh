#!/bin/bash
# Requests to start a job, and a cache request job delivered during a run,
# in the daemon, with the engine double and a home that runs its stored jobs:
# J1 (a local job, due at 03:17 only) and a stored cache request job
# ("MoveCache") of J1's folder.
#   - "tovrimessage -s" right after the start, before the jobs are loaded
#     (the greeting waits 5 s): answered, and J1 runs once they are, after
#     the cache request job and not instead of it;
#   - three quick "-s" while nothing runs: the first starts J1, the other
#     two are answered that a job is already running or about to start, the
#     daemon's log says so, and J1 runs once;
#   - a cache request job delivered ("-c" after the stored configuration
#     gained it; the reload brings the first one back too) while J1 runs:
#     they run after J1, and every run is stored with its end in "Stats".
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"

need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
TM=$BIN/tovrimessage
# The stored cache request job: J1's folder, its cache from A to B.
sed -i 's/^  - J1$/  - J1\n  - move_cache/' "$TOVRI_HOME/Config.yaml"
cat >>"$TOVRI_HOME/Config_job.yaml" <<YAML
- node_id: move_cache
  node_type: job
  type: MoveCache
  child:
    - node_id: path
      node_type: tasks
      path: $WORK/master
      old_cache_location: $WORK/cacheA
      new_cache_location: $WORK/cacheB
YAML
# The greeting, which brings the stored jobs into use, comes 5 s after the
# start.
"$TT" config record "$TOVRI_HOME" System syshello_delay=5-5 >/dev/null || fail "could not record syshello_delay"
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT

# The stored run of each job whose hash id begins with PREFIX (such as
# "J1_") and that has ended: "STATE ERROR", by end time. "Stats" keeps
# the last run that ended (and a hidden job's, such as a cache request job's,
# until the next visible one ends).
runs_of() {
  python3 - "$TOVRI_HOME/Stats_job_status.yaml" "$1" <<'PY'
import sys, yaml, os
p, prefix = sys.argv[1], sys.argv[2]
runs = yaml.safe_load(open(p)) if os.path.exists(p) else None
runs = [r for r in (runs or []) if str(r["hash_id"]).startswith(prefix) and int(r["end_ts"]) > 0]
for r in sorted(runs, key=lambda r: int(r["end_ts"])):
    print(r["state"], r["error"])
PY
}
# Whether a run of J1 that ended after the Unix time T is stored as
# completed without errors.
j1_ended_since() {  # T
  python3 - "$TOVRI_HOME/Stats_job_status.yaml" "$1" <<'PY'
import sys, yaml, os
p, since = sys.argv[1], int(sys.argv[2])
runs = yaml.safe_load(open(p)) if os.path.exists(p) else None
ok = [r for r in (runs or []) if str(r["hash_id"]).startswith("J1_") and int(r["end_ts"]) > since
      and (r["state"], r["error"]) == (2, 0)]
sys.exit(0 if ok else 1)
PY
}
# The engine runs so far: "sync" (J1's task) or "cache" (a move), in order.
kinds() { awk '$1 == "start" { printf "%s ", $4 }' "$ENGINE_LOG" 2>/dev/null; }
starts() { grep -c '^start ' "$ENGINE_LOG" 2>/dev/null || true; }
ends() { grep -c '^end ' "$ENGINE_LOG" 2>/dev/null || true; }
# run NAME ARGS...: the client; its output in $WORK/out, its status checked 0.
run() {
  local name=$1 status=0
  shift
  "$TM" "$@" </dev/null >"$WORK/out" 2>&1 || status=$?
  expect_eq "$status" 0 "$name: exit status
$(cat "$WORK/out")"
}
out_has() { grep -qxF -- "$1" "$WORK/out"; }
starting() { grep -qx 'Starting job ".*"\.' "$WORK/out"; }
# "-s" until it starts J1: the run that ended is the scheduler's until its
# runner thread has ended, a moment after the run's record was stored.
start_j1() {  # NAME
  local i
  for ((i = 0; i < 30; i++)); do
    run "$1" -w 30 -s
    starting && return 0
    out_has "$BUSY" || break
    sleep 1
  done
  expect --show "$WORK/out" "$1: J1 starts" starting
}
BUSY="A job is already running or about to start; no other job was started."

# ---- a request right after the start ----
echo 2 >"$ENGINE_LOG.hold"
daemon_start
run "-s at the start" -w 30 -s
expect --show "$WORK/out" "-s at the start: answered that J1 starts, now or once the jobs are loaded" \
  eval 'starting || out_has "The daemon has not loaded its jobs yet; a job starts once they are loaded."'
wait_until 120 eval '[ "$(runs_of J1_)" = "2 0" ]' ||
  fail "J1 did not run after the request at the start: $(kinds); $(daemon_trace | tail -n 30)"
expect_eq "$(kinds)" "cache sync " "the engine runs: the cache request job's move, then J1"

# ---- three quick requests ----
echo 6 >"$ENGINE_LOG.hold"
asked=$(date +%s)
start_j1 "-s first"
for n in second third; do
  run "-s $n" -w 30 -s
  expect --show "$WORK/out" "-s $n: a job is already running" out_has "$BUSY"
done
expect "the daemon's log says a request had no effect" \
  eval 'general | grep -q "Start request has no effect: a job runs or is about to start"'
wait_until 120 j1_ended_since "$asked" || fail "J1's second run did not end: $(kinds)"
expect_eq "$(kinds)" "cache sync sync " "one engine run for three requests"

# ---- a cache request job delivered during a run ----
echo 8 >"$ENGINE_LOG.hold"
start_j1 "-s for the run"
wait_until 120 eval '[ "$(starts)" = 4 ]' || fail "J1's third run did not start: $(cat "$WORK/out"); $(daemon_trace | tail -n 20)"
# The reload brings the stored cache request job back as well.
sed -i 's/^  - move_cache$/  - move_cache\n  - move_again/' "$TOVRI_HOME/Config.yaml"
sed -n '/^- node_id: move_cache$/,$p' "$TOVRI_HOME/Config_job.yaml" | sed 's/move_cache$/move_again/' \
  >>"$TOVRI_HOME/Config_job.yaml"
run "-c during the run" -w 30 -c
expect --show "$WORK/out" "-c during the run: the files reloaded, three jobs" \
  out_has "Reloaded the configuration files in $TOVRI_HOME: 3 jobs."
wait_until 120 eval '[ "$(runs_of move_again_)" != "" ]' ||
  fail "the delivered cache request job left no stored run: $(kinds); $(daemon_trace | tail -n 30)"
wait_until 120 eval '[ "$(runs_of move_cache_)" != "" ]' || fail "the stored cache request job did not run again: $(kinds)"
expect_eq "$(kinds)" "cache sync sync sync cache cache " "the cache request jobs ran after J1"
expect_eq "$(runs_of move_again_)" "2 0" "the delivered cache request job's stored run"
expect_eq "$(runs_of move_cache_)" "2 0" "the stored cache request job's second stored run"
expect_eq "$(runs_of J1_ | tail -n 1)" "2 0" "J1's last run beside them in \"Stats\""
expect "no run without its record" ! eval 'general | grep -q "HandleSchedulerState no task"'
daemon_stop
expect_eq "$STOP_STATUS" 0 "the daemon's exit status"
