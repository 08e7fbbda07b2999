#!/bin/bash
# An engine whose daemon dies by SIGKILL: the daemon runs its stored job with
# the real engine (a tree of 3,000 files more, one worker thread, so that the
# run lasts some seconds); the engine is held (SIGSTOP, in a session of the
# daemon's own: below) part-way through while its daemon is killed, then let
# go. It ends within seconds, by SIGTERM,
# instead of waiting a second on each report to the dead daemon's full queue;
# its log says why; the new manifest stays as after an interrupted run and
# the source's lock is free. So does the next daemon's engine when another
# daemon starts on the same home before the engine goes on: the new reader of
# the queue is not its daemon. The last daemon's run of the job completes,
# copies only what was left, and the slave equals the master. An engine
# started by hand (the daemon link on, a daemon running) whose parent ends
# while it runs has no daemon to lose: it runs to its end.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"
need_no_daemon
# The daemon, and so its engine, runs in a session of its own (setsid), which
# holds nothing else. A stopped process gets SIGHUP (and dies of it) when its
# process group becomes orphaned, and the kernel sends that only when a
# parent in the same session ends; in the test's own session that would
# depend on how the processes that started the test live (ctest, a CI
# runner, a terminal). In the daemon's session, the engine's group is the
# daemon's, so not even the daemon's death orphans it: nothing outside can
# disturb the hold. (The engine must be held, not merely slowed: the second
# case starts a new daemon before the engine can see that its own is gone.)
DAEMON_LAUNCH=(setsid)
ENGINE=$BIN/TovriHarbor_Sync job_home $'starttime: "03:17"\ninterval: "0"'
sed -i 's|^      cache_location: .*|&\n      threads: "1"|' "$TOVRI_HOME/Config_job.yaml"
for d in $(seq 1 30); do
  mkdir -p "$WORK/master/bulk/d$d"
  for f in $(seq 1 100); do echo "$d $f" >"$WORK/master/bulk/d$d/f$f"; done
done
ORPHAN= HAND=
trap 'kill $PID 2>/dev/null || true; for p in $ORPHAN $HAND; do kill -KILL "$p" 2>/dev/null || true; done' EXIT
MANIFESTS=$WORK/cache/TovriHarbor/cache/manifest
# The running engine of the daemon DAEMON (its process id), if any; the
# daemon may have run others before it (cache upkeep), ended by now.
engine_of() {
  local p
  for p in $(pgrep -P "$1" || true); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$APP/TovriHarbor_Sync" ] && running "$p" && echo "$p"
  done
  return 0
}
# Whether process P still runs (an ended one may wait for its reaper a while).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  case ${stat:0:1} in Z | X | "") return 1 ;; esac
}
files_in() { find "$1" -type f | wc -l; }
sync_log() { cat "$TOVRI_HOME"/Logs/sync-*.log 2>/dev/null; }

# Runs the job on the daemon PID and holds its engine (ORPHAN) once the slave
# holds at least FILES files.
hold_engine() {  # FILES
  local daemon=$PID files=$1
  "$TT" queue send tovri_service_queue SyncNow >/dev/null
  wait_until 120 eval '[ "$(files_in "$WORK/slave")" -ge "$files" ]' ||
    fail "the engine did not copy $files files: $(files_in "$WORK/slave"); $(sync_log | tail -n 3)"
  ORPHAN=$(engine_of "$daemon")
  [ -n "$ORPHAN" ] || fail "the engine ended before it could be held"
  [ "$(ps -o sid= -p "$ORPHAN" | tr -d ' ')" = "$daemon" ] ||
    fail "the engine is not in its daemon's session: $(ps -o pid,pgid,sid,args -p "$ORPHAN" "$daemon")"
  kill -STOP "$ORPHAN" || fail "the engine ended before it could be held"
  held=$(files_in "$WORK/slave")
  expect "the engine is held part-way through its run ($held of $total files)" [ "$held" -lt "$total" ]
}
# The held engine, let go after its daemon's end, ends within seconds and
# says why; it leaves the new manifest and no current one (the job's runs
# never completed), and the source's lock free.
orphan_ends() {  # DAEMON CASE
  kill -CONT "$ORPHAN"
  expect "$2: the orphaned engine ends within 10 s" wait_until 10 eval '! running "$ORPHAN"'
  running "$ORPHAN" && fail "$2: the orphaned engine still runs: $(sync_log | tail -n 3)"
  ORPHAN=
  sync_log >"$WORK/sync.log"
  expect --show "$WORK/sync.log" "$2: its log says why" \
    grep -qF "sync interrupted: its daemon (process $1) has ended; the next run resumes it, and takes up each file whose copy was cut short where that copy stopped (unless the file changed since). Done so far: " "$WORK/sync.log"
  expect "$2: the new manifest stays, beside no current one" \
    eval '[ -e "$(echo "$MANIFESTS"/*_new.txt)" ] && ! ls "$MANIFESTS"/*_current.txt >/dev/null 2>&1'
  # The process's last thread may end a moment after its first.
  expect "$2: the source's lock is free" wait_until 120 flock -n "$(echo "$MANIFESTS"/*_lock)" true
}
total=$(files_in "$WORK/master")

# The daemon is killed and stays away: its queue fills, nobody reads it.
start_daemon
hold_engine 100
DEAD=$PID
kill -KILL "$DEAD"
wait "$DEAD" 2>/dev/null || true
orphan_ends "$DEAD" "no daemon"

# The next daemon's run, held further on; its daemon is killed and another
# one starts (a new reader of the queue) before the engine goes on.
start_daemon
hold_engine $(($(files_in "$WORK/slave") + 100))
DEAD=$PID
kill -KILL "$DEAD"
wait "$DEAD" 2>/dev/null || true
start_daemon
orphan_ends "$DEAD" "a new daemon"

# The last daemon's run completes, and copies only what the interrupted runs
# left (each folder's times may be set again; one file may have been under
# way).
left=$(files_in "$WORK/slave")
"$TT" queue send tovri_service_queue SyncNow >/dev/null
wait_until 120 eval '[ "$(job_record)" = "2 0" ]' || fail "the next run: $(job_record); $(daemon_trace)"
expect "the slave equals the master" diff -r "$WORK/master" "$WORK/slave"
synced=$(sync_log | sed -n 's/.* Sync complete: [0-9]* processed, \([0-9]*\) synced, .*/\1/p' | tail -n 1)
folders=$(find "$WORK/master" -type d | wc -l)
expect "the next run copies only what was left ($synced synced of $total files, $left there)" \
  [ -n "$synced" ] && [ "$synced" -le $((total - left + 1 + folders)) ]

# By hand, with the daemon link on and a daemon running: the parent ends once
# the run is under way (a throttled copy of about 4 s), and the engine runs on.
mkdir -p "$WORK/hand/m" "$WORK/hand/home"
for i in $(seq 1 8); do head -c 524288 /dev/urandom >"$WORK/hand/m/f$i"; done
TOVRI_HOME=$WORK/hand/home bash -c '"$0" -m "$1/m" -s "$1/s" --cache_path "$1/c" --manifest_mode input_output \
  --throttle_disk_write_throughput "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00" >"$1/out" 2>&1 &
  echo $! >"$1/pid"
  until ls "$1"/c/manifest/*_new.txt >/dev/null 2>&1; do sleep 0.05; done' "$BIN/TovriHarbor_Sync" "$WORK/hand"
HAND=$(cat "$WORK/hand/pid")
expect "the engine started by hand runs to its end" wait_until 120 eval '! running "$HAND"'
HAND=
expect --show "$WORK/hand/out" "it completes" grep -q "Sync complete: 9 processed, " "$WORK/hand/out"
expect --show "$WORK/hand/out" "it was not interrupted" ! grep -q "interrupted" "$WORK/hand/out"
expect "its copy is whole" diff -r "$WORK/hand/m" "$WORK/hand/s"
stop_daemon
PID=
