#!/bin/bash
# What the daemon and the client say, as a table of commands with their exit
# codes and their whole output:
#   TovriHarbor -V                          1  the version line
#   TovriHarbor -V -h                       1  the usage (the usage wins)
#   tovrimessage -g r, not enrolled         1  the count of the daemon's two
#                                              answers (its settings and
#                                              "No system registered "), then
#                                              that line
#   tovrimessage -g s, a job whose schedule is starttime "03:17",
#     interval "0" (scripts/job-enrolled's)  0  the job will start at the
#                                              next 03:17: every day
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"

need_no_daemon
PID=
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
TM=$BIN/tovrimessage

# row NAME STATUS EXPECTED COMMAND...: COMMAND's exit code is STATUS and its
# standard output and error together are EXPECTED (lines joined by "|").
row() {
  local name=$1 status=$2 expected=$3 got=0
  shift 3
  "$@" </dev/null >"$WORK/row.out" 2>&1 || got=$?
  expect_eq "$got" "$status" "$name: exit code"
  expect_eq "$(paste -sd'|' "$WORK/row.out")" "$expected" "$name: what it says"
}

row "TovriHarbor -V" 1 "TovriHarbor version 6.0.1610" "$BIN/TovriHarbor" -V
row "TovriHarbor -V -h" 1 "Usage: $BIN/TovriHarbor [options]| -c | --closestd explicitly closes std pipes| -d |\
 --debug runs TovriHarbor in the foreground| -v | --verbose dumps extra debug messages| -V | --version print\
 version and exit|      --core[=size limit,MB] dump core on crash| -h | --help prints this" "$BIN/TovriHarbor" -V -h

# A daemon of a system that is not enrolled.
export TOVRI_HOME=$WORK/bare
mkdir -p -m 0700 "$TOVRI_HOME"
daemon_start
row "tovrimessage -g r, not enrolled" 1 "2 responses|No system registered " "$TM" -w 20 -g r
daemon_stop

# The enrolled job's schedule: every day at 03:17, the next one today or
# tomorrow. Its title, as the enrolled job's, comes from its "sync_type".
job_home $'starttime: "03:17"\ninterval: "0"'
sed -i 's/^  type: sync$/&\n  sync_type: standard/' "$TOVRI_HOME/Config_job.yaml"
start_daemon
next=$(date -d 'today 03:17' +%s)
[ "$next" -gt "$(date +%s)" ] || next=$(date -d 'tomorrow 03:17' +%s)
row "tovrimessage -g s, daily at 03:17" 0 "Standard Sync|will start $(date -d "@$next" '+%a %b %e %H:%M:%S %Y')" \
  "$TM" -w 20 -g s
daemon_stop
echo "daemon client words: done"
