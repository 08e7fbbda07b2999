#!/bin/bash
# A run that its daemon left running when it was killed: the daemon runs
# its stored job (the engine double held), dies by SIGKILL during the run,
# and the stored run stays in progress (state 1, no end). The next daemon's
# start ends it as failed: the job's record "2 2" (completed with errors)
# with the new daemon's start as its end time, its task (stored waiting:
# a task's start is not stored) SKIPPED with warnings at the same time;
# the client's "-g s" shows "Completed ... with Errors"; the record stays,
# so a later start still has it.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"
need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
echo 8 >"$ENGINE_LOG.hold"
PID=
engines() { awk '$1 == "start" { print $2 }' "$ENGINE_LOG" 2>/dev/null; }
trap 'kill $PID 2>/dev/null || true; for e in $(engines); do kill "$e" 2>/dev/null || true; done' EXIT
# "STATE ERROR START END" of the stored record ID (job or task).
stored() {
  python3 - "$TOVRI_HOME" "$1" "$2" <<'PY'
import os, sys, yaml
home, kind, prefix = sys.argv[1:]
p = os.path.join(home, "Stats_%s_status.yaml" % kind)
runs = [r for r in (yaml.safe_load(open(p)) if os.path.exists(p) else None) or []
        if str(r.get("hash_id", "")).startswith(prefix) or str(r.get("id", "")) == prefix]
if not runs: print("none"); sys.exit()
r = max(runs, key=lambda r: int(r["end_ts"]))
print(r["state"], r["error"], r["start_ts"], r["end_ts"])
PY
}

start_daemon
"$TT" queue send tovri_service_queue SyncNow >/dev/null
expect "the engine starts" wait_until 120 grep -q '^start' "$ENGINE_LOG"
wait_until 120 eval '[ "$(job_record)" = "1 0" ]' || fail "job record while running: $(job_record)"
kill -KILL "$PID"
wait "$PID" 2>/dev/null || true
PID=
read -r state error start end <<<"$(stored job J1_)"
expect_eq "$state $error $end" "1 0 0" "the killed daemon's run is stored in progress"
# The engine double outlives its daemon; it ends after its hold.
expect "the orphaned engine ends" wait_until 120 grep -q '^end' "$ENGINE_LOG"

restart=$(date +%s)
start_daemon
read -r state error start end <<<"$(stored job J1_)"
expect_eq "$state $error" "2 2" "the run is ended as failed at the next start"
expect "its end time is the new start (not before it) [$start $end]" [ "$end" -ge "$restart" -a "$end" -le "$(date +%s)" -a "$start" -le "$end" -a "$start" -gt 0 ]
# A task's start is not stored (only its end is), so the task is stored
# waiting: it ends skipped, with warnings, at the same time.
read -r tstate terror tstart tend <<<"$(stored task docs)"
expect_eq "$tstate $terror $tend" "3 1 $end" "the unfinished task is skipped at the same time"
# The client shows the run as ended with errors, not as running.
"$BIN/tovrimessage" -w 20 -g s </dev/null >"$WORK/status.out" 2>&1 || true
expect --show "$WORK/status.out" "-g s: the run completed with errors" grep -q "Completed .* with Errors" "$WORK/status.out"
expect --show "$WORK/status.out" "-g s: not running" ! grep -q "is Running" "$WORK/status.out"
stop_daemon
PID=

# A later start keeps the ended record as it is.
start_daemon
expect_eq "$(stored job J1_)" "$state $error $start $end" "the next start keeps the failed record"
stop_daemon
PID=
