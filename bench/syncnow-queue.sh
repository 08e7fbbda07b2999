#!/usr/bin/env bash
# "SyncNow" sent over the daemon's queue to the start of the job's engine,
# through the whole daemon: a foreground TovriHarbor in a temporary home with
# one unscheduled job whose engine is a script that writes the time it
# started and exits. Median of 5 requests (target < 2 s), against starting
# that same script directly (fork and exec) in the same run. Figures only.
#
#   bench/syncnow-queue.sh [RUNS]
# Needs the built tree (build/bin) and no other daemon of this system on the
# machine; where a private mount namespace can be had it runs with its own
# /dev/shm, so that other processes' queues are not in the way.
set -euo pipefail
if [ -z "${SYNCNOW_BENCH_PRIVATE_SHM:-}" ] && unshare -m true 2>/dev/null; then
  exec unshare -m env SYNCNOW_BENCH_PRIVATE_SHM=1 bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
RUNS=${1:-5}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=$SRC/build/bin
TT=$BIN/test-tool
export BIN SRC TT
[ -x "$BIN/TovriHarbor" ] && [ -x "$TT" ] || { echo "build the tree first" >&2; exit 1; }
. "$SRC/tests/shell/lib.sh"
. "$SRC/tests/shell/jobmanager/home.sh"
# lib.sh's failures and skips end the bench with their message.

MARK=$WORK/started
STUB=$WORK/engine_stub.sh
cat >"$STUB" <<SH
#!/bin/sh
date +%s%N >"$MARK"
SH
chmod 700 "$STUB"
need_no_daemon
ENGINE=$STUB job_home $'starttime: "03:17"\ninterval: "0"'
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
start_daemon

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ns() { date +%s%N; }

declare -a queued direct
for ((run = 0; run < RUNS; run++)); do
  rm -f "$MARK"
  t0=$(now_ns)
  "$TT" queue send tovri_service_queue SyncNow >/dev/null
  wait_until 30 test -s "$MARK" || fail "run $((run + 1)): the engine did not start within 30 s"
  queued+=("$(echo "($(cat "$MARK") - $t0) / 1000000" | bc -l)")
  # The run ends before the next request: a "task_list_change" at each of
  # the start's two configuration changes (the greeting's settings, the
  # stored jobs' load), then one at each run's start and one at its end.
  # (The loop counter is not "i": wait_until has a local one.)
  wait_until 30 eval '[ "$(ktest | ktest_names | grep -c "^task_list_change$")" -ge $((4 + 2 * run)) ]' ||
    fail "run $((run + 1)) did not end: $(ktest | ktest_names | sort | uniq -c | tr "\n" " ")"
  sleep 0.5
done
for ((i = 0; i < RUNS; i++)); do
  rm -f "$MARK"
  t0=$(now_ns)
  "$STUB"
  direct+=("$(echo "($(cat "$MARK") - $t0) / 1000000" | bc -l)")
done
stop_daemon

q=$(median "${queued[@]}")
d=$(median "${direct[@]}")
printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'SyncNow over the queue to engine start: median %.1f ms (target < 2000); runs:' "$q"
printf ' %.1f' "${queued[@]}"
echo
printf 'engine script started directly:        median %.1f ms, ratio %.1f\n' "$d" "$(echo "$q / $d" | bc -l)"
