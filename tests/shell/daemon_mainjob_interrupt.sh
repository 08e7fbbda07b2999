#!/bin/bash
# scripts/run interrupted, as Ctrl-C does it: a signal to its whole process
# group while one of its parts is under way (the build, the local backup,
# the enrolled job, the WebDAV backup; SIGINT, and SIGTERM once). The run
# stops there: it ends by that signal, its last line says which part was
# interrupted, no verdict comes and no later part starts; the part leaves
# no process behind (neither the engine nor the daemon, Apache or the Tev
# double) and nothing in the temporary folder. The parts other than the one
# interrupted stand in (they say that they ran); the build is a stand-in
# that, as ninja does, ends with 2 when interrupted. The engine of the local
# and WebDAV parts is throttled (through JOB_BIN), so that it is still
# copying when the signal comes. Each job script run alone by a script, and
# interrupted so, ends by the signal too, so that its caller stops as well,
# and leaves nothing behind either. A part interrupted while it makes its
# sample tree leaves no partial tree in the sample's place, and the next
# run makes the whole sample there.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
command -v setsid >/dev/null || skip "no setsid"
env --default-signal=INT true 2>/dev/null || skip "this env cannot give back a signal's default action"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"
[ -x /usr/sbin/apache2 ] || skip "no Apache HTTP Server"
need_no_daemon
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"
chmod 0711 "$WORK"  # Apache's workers reach their folders through it
unset TOVRI_HOME MASTER JOB_DIR JOB_BIN

# The engine of the local and WebDAV parts, its writes and uploads at 1 MiB/s.
SLOW=$WORK/slow-bin
mkdir -p "$SLOW"
ln -s "$BIN/config" "$SLOW/config"
RATE="rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00"
printf '#!/bin/sh\nexec "%s/TovriHarbor_Sync" "$@" --throttle_disk_write_throughput "%s" --throttle_network "%s"\n' \
  "$BIN" "$RATE" "$RATE" >"$SLOW/TovriHarbor_Sync"
chmod +x "$SLOW/TovriHarbor_Sync"

RUN_PID=
trap '[ -z "$RUN_PID" ] || kill -KILL -- "-$RUN_PID" 2>/dev/null || true' EXIT

# top SCRIPT: a tree whose scripts/run is the real one, as is SCRIPT (a
# part's script) with what it needs (bench/, tests/, scripts/dav-apache),
# build/bin this build's; the other parts stand in. For "build", the build
# stands in as one interrupted: it says so and ends with 2, as ninja does.
top() {
  TOP=$WORK/top-$1
  mkdir -p "$TOP/scripts" "$TOP/build"
  ln -s "$BIN" "$TOP/build/bin"
  ln -s "$SRC/bench" "$TOP/bench"
  ln -s "$SRC/tests" "$TOP/tests"
  local s
  for s in run dav-apache; do ln -s "$SRC/scripts/$s" "$TOP/scripts/$s"; done
  for s in install-deps build job-local job-enrolled job-webdav; do
    if [ "$s" = "$1" ] && [ "$s" = build ]; then
      printf '#!/bin/bash\ntrap "echo \\"build: stopped, interrupted\\"; exit 2" INT TERM\necho building\nsleep 600\n' \
        >"$TOP/scripts/$s"
    elif [ "$s" = "$1" ]; then
      ln -s "$SRC/scripts/$s" "$TOP/scripts/$s"
      continue
    else
      printf '#!/bin/sh\necho "%s stood in for"\n' "$s" >"$TOP/scripts/$s"
    fi
    chmod +x "$TOP/scripts/$s"
  done
}

# What is still running of this case: processes of the run's session,
# processes whose command line names this test's folder, this build's
# daemon.
left() {
  {
    pgrep -s "$RUN_PID" -a || true
    pgrep -f -a "$WORK/" || true
    daemon_pids
  } | sort -u
}

# under_way LOG LINE PROCESS: LOG holds LINE, and a process of the run's
# session has PROCESS in its command line (any, for "-")
under_way() {
  grep -qF -- "$2" "$1" 2>/dev/null || return 1
  [ "$3" = - ] || pgrep -s "$RUN_PID" -f -- "$3" >/dev/null
}
# interrupt WHAT LOG LINE PROCESS SIGNAL COMMAND...: COMMAND started in $TOP
# (its output in $WORK/out), in a process group of its own as a terminal
# gives the command typed, and with SIGINT as a terminal leaves it (a shell
# starts its background jobs with it ignored); once it is under way (see
# under_way), SIGNAL to its group. Its exit status in $status.
interrupt() {
  local what=$1 log=$2 line=$3 process=$4 sig=$5
  shift 5
  (cd "$TOP" && exec env --default-signal=INT setsid "$@") >"$WORK/out" 2>&1 &
  RUN_PID=$!
  wait_until 300 eval 'under_way "$log" "$line" "$process" || ! kill -0 "$RUN_PID" 2>/dev/null' || true
  if ! under_way "$log" "$line" "$process"; then
    kill -KILL -- "-$RUN_PID" 2>/dev/null || true
    wait "$RUN_PID" || true
    RUN_PID=
    fail "$what: not under way: $(cat "$WORK/out"; tail -n 20 "$log" 2>/dev/null)"
  fi
  kill -"$sig" -- "-$RUN_PID"
  wait_until 300 eval '! kill -0 "$RUN_PID" 2>/dev/null' || expect --show "$WORK/out" "$what: it ends" false
  kill -KILL -- "-$RUN_PID" 2>/dev/null || true
  status=0
  wait "$RUN_PID" || status=$?
  expect_eq "$status" "$((128 + $(kill -l "$sig")))" "$what: ended by the signal
$(cat "$WORK/out")"
}
# Nothing of the case left: no process, nothing in the temporary folder, no
# queue of the daemon or the client.
expect_nothing_left() {  # WHAT
  expect_eq "$(left)" "" "$1: no process left"
  expect_eq "$(ls -A "$TMPDIR")" "" "$1: nothing left in the temporary folder"
  expect_eq "$(ls /dev/shm | grep -E '^tovri_(service|client)_queue' || true)" "" "$1: no queue left"
  RUN_PID=
  rm -rf "${TMPDIR:?}"/* "$TOP"
}

# job_env SCRIPT: the environment SCRIPT runs with (JOB_ENV): for the parts
# that run the engine themselves, the throttled one.
job_env() {
  JOB_ENV=()
  case $1 in job-local | job-webdav) JOB_ENV=("JOB_BIN=$SLOW") ;; esac
}

# ---- scripts/run
# case | script run for real | its log | the line it writes once under way |
# the process then running | the signal | the parts after it
while IFS='|' read -r name script log line process sig later; do
  top "$script"
  what="$name, SIG$sig"
  job_env "$script"
  interrupt "$what" "$TOP/build/run/$log" "$line" "$process" "$sig" env "${JOB_ENV[@]}" scripts/run
  expect_eq "$(tail -n 1 "$WORK/out")" "main job: interrupted by SIG$sig: $name (see build/run/$log)" \
    "$what: the last line says what was interrupted"
  expect --show "$WORK/out" "$what: no verdict" ! grep -q "^main job: \(all passed\|NOT passed\)" "$WORK/out"
  for part in $later; do
    expect --show "$WORK/out" "$what: no later part started ($part)" ! grep -q "^== .*$part" "$WORK/out"
  done
  expect_nothing_left "$what"
done <<EOF
build|build|build.log|building|sleep 600|INT|local enrolled WebDAV
local backup|job-local|job-local.log|Backing up |--throttle_disk_write_throughput|INT|enrolled WebDAV
enrolled job|job-enrolled|job-enrolled.log|== tovrimessage -r alice,-,box1|-|INT|WebDAV
WebDAV backup|job-webdav|job-webdav.log|Backing up |--throttle_network|INT|
WebDAV backup|job-webdav|job-webdav.log|Backing up |--throttle_network|TERM|
EOF

# ---- each job script alone, called by a script that goes on after a
# command unless that command ended by the signal, as a shell does: the job
# script ends by it, so its caller stops too.
# script | the line it writes once under way | the process then running
while IFS='|' read -r script line process; do
  top "$script"
  what="$script alone, SIGINT"
  job_env "$script"
  interrupt "$what" "$WORK/out" "$line" "$process" INT env "${JOB_ENV[@]}" \
    bash -c 'scripts/"$1"; echo "the caller went on after exit code $?"' caller "$script"
  expect --show "$WORK/out" "$what: the caller stopped too" ! grep -q "^the caller went on" "$WORK/out"
  expect_nothing_left "$what"
done <<EOF
job-local|Backing up |--throttle_disk_write_throughput
job-enrolled|== tovrimessage -r alice,-,box1|-
job-webdav|Backing up |--throttle_network
EOF

# ---- a sample tree's making interrupted: the part that makes it is
# interrupted once the tree has its first hundred files (its generator, the
# real one, slowed down: each file's time set 5 ms late), and nothing is
# left in the sample's place; the next scripts/run, its generator at full
# speed, makes the whole sample there and backs it up.
# case | script | the sample's folder under build/sample | its generator |
# the whole sample's line
while IFS='|' read -r name script sample generator tree; do
  top "$script"
  what="$name, its sample's making, SIGINT"
  rm "$TOP/bench"
  mkdir "$TOP/bench"
  cat >"$TOP/bench/$generator" <<PY
import os, runpy, sys, time
sys.path.insert(0, "$SRC/bench")
real_utime, made = os.utime, []
def utime(*args, **kwargs):
    time.sleep(0.005)
    real_utime(*args, **kwargs)
    made.append(1)
    if len(made) == 100:
        print("sample: 100 files made", file=sys.stderr, flush=True)
os.utime = utime
sys.argv[0] = "$SRC/bench/$generator"
runpy.run_path(sys.argv[0], run_name="__main__")
PY
  interrupt "$what" "$TOP/build/run/$script.log" "sample: 100 files made" "$generator" INT scripts/run
  expect_eq "$(tail -n 1 "$WORK/out")" "main job: interrupted by SIGINT: $name (see build/run/$script.log)" \
    "$what: the last line says what was interrupted"
  expect "$what: no partial sample in its place" test ! -e "$TOP/build/sample/$sample"
  expect_eq "$(left)" "" "$what: no process left"
  RUN_PID=

  ln -sf "$SRC/bench/$generator" "$TOP/bench/$generator"
  status=0
  (cd "$TOP" && scripts/run) >"$WORK/out" 2>&1 </dev/null || status=$?
  expect_eq "$status" 0 "$what, run again: its status
$(cat "$WORK/out")"
  expect --show "$WORK/out" "$what, run again: the whole sample" grep -qxF "  $tree" "$WORK/out"
  expect --show "$WORK/out" "$what, run again: the verdict" \
    grep -qxF "main job: all passed (logs in build/run/)" "$WORK/out"
  expect_nothing_left "$what, run again"
done <<EOF
local backup|job-local|local/master|mkenginetree.py|The tree: 2003 files, 25774677 bytes
WebDAV backup|job-webdav|webdav/master|mktree.py|The tree: 2001 files, 50004736 bytes
EOF
