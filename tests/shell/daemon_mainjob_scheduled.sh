# scripts/job-scheduled, the main job's scheduled part, where it cannot or
# may not finish: beside a daemon that already runs it says so in one line
# (the process and how to stop it), exits 2 and starts nothing; stopped by
# SIGTERM while its own daemon waits for the job, it leaves neither that
# daemon nor its temporary folder behind.
. "$(dirname "$0")/lib.sh"

need_no_daemon
export JOB_BIN=$BIN TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"
PID=
JOB=
trap 'kill "$PID" $JOB 2>/dev/null || true; wait; rm -rf "$WORK"' EXIT

# ---- another daemon runs
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
# Without an identity the daemon's start ends by asking for one.
daemon_start RequestCredentials
# traced when strace can: no TovriHarbor may be started
tracer=()
! strace -f -o /dev/null true 2>/dev/null || tracer=(strace -f -e trace=execve -o "$WORK/trace")
set +e
"${tracer[@]}" "$SRC/scripts/job-scheduled" >"$WORK/out" 2>&1
rc=$?
set -e
expect_eq "$rc" 2 "exit code beside another daemon: $(cat "$WORK/out")"
expect_eq "$(wc -l <"$WORK/out")" 1 "lines said beside another daemon: $(cat "$WORK/out")"
# The daemon's id among those of any other daemon that runs.
ids="([0-9]+ )*$PID( [0-9]+)*"
for part in "^scheduled job not run: a TovriHarbor daemon already runs on this machine \(process(es)? $ids\)" \
  "stop it \(kill -TERM $ids," "and run scripts/job-scheduled again$"; do
  grep -qE -- "$part" "$WORK/out" || fail "the message lacks [$part]: $(cat "$WORK/out")"
done
if [ ${#tracer[@]} -gt 0 ]; then
  ! grep -F 'execve("'"$BIN/TovriHarbor"'"' "$WORK/trace" >"$WORK/started" || fail "a daemon was started: $(cat "$WORK/started")"
else
  echo "strace cannot trace here: checked by the processes left"
fi
expect_eq "$(daemon_pids)" "$PID" "this build's daemon processes after the refusal"
expect_eq "$(ls -A "$TMPDIR")" "" "temporary folders after the refusal"
kill -TERM "$PID"
wait "$PID" || true
PID=

# ---- interrupted while its daemon waits for the job
unset TOVRI_HOME
"$SRC/scripts/job-scheduled" >"$WORK/out" 2>&1 &
JOB=$!
wait_until 120 eval '[ -n "$(daemon_pids)" ] || ! kill -0 $JOB' || fail "job-scheduled started no daemon: $(cat "$WORK/out")"
if ! kill -0 "$JOB" 2>/dev/null; then
  grep -q "^scheduled job not run: a TovriHarbor daemon already runs" "$WORK/out" && skip "$(cat "$WORK/out")"
  fail "job-scheduled ended before it started a daemon: $(cat "$WORK/out")"
fi
ours=$(daemon_pids)
kill -TERM "$JOB"
set +e
wait "$JOB"
rc=$?
set -e
JOB=
expect_eq "$rc" 143 "exit code when stopped: $(cat "$WORK/out")"
expect_eq "$(daemon_pids)" "" "daemon processes once job-scheduled ended (its daemon was $ours)"
expect_eq "$(ls -A "$TMPDIR")" "" "temporary folders once job-scheduled ended"
echo "job-scheduled: ok"
