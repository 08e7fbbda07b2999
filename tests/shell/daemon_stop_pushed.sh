#!/bin/bash
# A stop pushed by the management server (the Tev double's tether push
# "stop_current_sync") while a job runs, its engine double held, with a pause
# of one second between the job's passes ("intertask_pause" "1"):
#   - the engine is killed (no end of its own) at the job's next pass, a few
#     pauses after the push at most;
#   - the job's waiting tasks are cancelled one per pass: the second tree's
#     in the pass that kills the engine, the clean-up one pause later; the
#     job then ends cancelled: "tovrimessage -g s" says so in
#     the job's display texts, "Canceled Standard Sync with Warnings" and the
#     outcome line "with warnings" (a cancelled task counts as a warning of
#     its job), and no longer that it runs;
#   - the stored records: the job cancelled with warnings ("3 1"), its tasks
#     cancelled as the runner reported them ("4 0");
#   - "tovrimessage -s" starts the job again once it has ended.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"

need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
sed -i 's/^intertask_pause: .*/intertask_pause: "1"/' "$TOVRI_HOME/Config.yaml"
# The title, as the enrolled job's: "Standard Sync".
sed -i 's/^  type: sync$/&\n  sync_type: standard/' "$TOVRI_HOME/Config_job.yaml"
# A second tree after the first, so that two tasks wait when the stop comes:
# this one and the clean-up the daemon adds to every sync job.
python3 - "$TOVRI_HOME/Config_job.yaml" "$WORK" <<'PY'
import sys, yaml
path, work = sys.argv[1:]
jobs = yaml.safe_load(open(path))
jobs[0]["child"].insert(1, {"node_id": "more", "node_type": "tasks", "path": work + "/master/sub",
                            "dst_path": work + "/slave2", "task_type": "datasource",
                            "cache_location": work + "/cache"})
yaml.safe_dump(jobs, open(path, "w"), default_flow_style=False)
PY
start_tev_server
# The configuration call fails: the stored job comes into use.
tev_script cmd/config/info_v3 '{"status": 500}'
echo 300 >"$ENGINE_LOG.hold"
PID=
engines() { awk '$1 == "start" { print $2 }' "$ENGINE_LOG" 2>/dev/null; }
trap 'kill $PID 2>/dev/null || true; for e in $(engines); do kill -KILL "$e" 2>/dev/null || true; done; tev_cleanup' EXIT
TM=$BIN/tovrimessage
status_now() { "$TM" -w 20 -g s </dev/null >"$WORK/status.out" 2>&1 || true; }
now() { date +%s.%N; }
# seconds_between A B: B - A, to a tenth of a second.
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

start_daemon
"$TM" -w 20 -s </dev/null >"$WORK/out" 2>&1 || fail "-s: $(cat "$WORK/out")"
wait_until 120 grep -q '^start' "$ENGINE_LOG" || fail "the engine did not start: $(daemon_trace)"
engine=$(engines | head -n 1)
running() { status_now; grep -q "is Running" "$WORK/status.out"; }
wait_until 120 running || fail "the job is not shown running: $(cat "$WORK/status.out")"

pushed=$(now)
tev_push stop_current_sync
expect "the engine ends after the stop" wait_until 120 eval '! kill -0 "$engine" 2>/dev/null'
took=$(seconds_between "$pushed" "$(now)")
# A pass comes every second; the limit allows for the push's way over the
# tether and a loaded machine, and is far below the engine's own 300 s.
expect "the engine is killed at the job's next pass (took $took s)" awk -v s="$took" 'BEGIN { exit !(s <= 20) }'
expect --show "$ENGINE_LOG" "the engine was killed, it did not end on its own" ! grep -q "^end $engine\$" "$ENGINE_LOG"

cancelled() { status_now; grep -q "^Canceled" "$WORK/status.out"; }
wait_until 120 cancelled || fail "the job is not shown cancelled: $(cat "$WORK/status.out")"
expect_eq "$(grep -v '^Next job starts ' "$WORK/status.out" | paste -sd'|')" \
  "Canceled Standard Sync with Warnings|with warnings" "the status: the job cancelled, and its outcome"
expect --show "$WORK/status.out" "no longer running" ! grep -q "is Running" "$WORK/status.out"
expect_eq "$(job_record)" "3 1" "the stored job: cancelled, with warnings"
ends=$(_stored_run J1 task_ends)
expect_eq "$(awk '{ print $2, $3 }' <<<"$ends" | paste -sd'|')" "4 0|4 0|4 0" \
  "the stored tasks, the two trees and the clean-up: cancelled ($ends)"
# One waiting task per pass: the clean-up ends at least one pause (1 s)
# after the second tree, whose end time is that of the pass that killed the
# engine.
expect "the clean-up is cancelled one pass after the second tree ($ends)" \
  awk '{ t[NR] = $4 } END { exit !(NR == 3 && t[3] - t[2] >= 1) }' <<<"$ends"

restarted() { "$TM" -w 20 -s </dev/null >"$WORK/out" 2>&1 || true; grep -qx 'Starting job "Standard Sync".' "$WORK/out"; }
expect --show "$WORK/out" "-s starts the job again once it has ended" wait_until 120 restarted
expect "the engine starts again" wait_until 120 eval '[ "$(engines | wc -l)" -ge 2 ]'
stop_daemon
PID=
echo "daemon stop pushed: done"
