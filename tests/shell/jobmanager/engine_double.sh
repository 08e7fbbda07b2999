#!/bin/bash
# An engine double for the job manager's daemon tests, installed as
# TovriHarbor_Sync in a private application folder. It speaks what the daemon
# reads of an engine run: the argument file named by "--config_file" (lines
# "--master=", "--slave=", "--sessionid="), two "status_report" commands per
# report over tovri_service_queue (the sectioned run statistics with
# "relative_progress" and "task_session" in the head, then the "Debug"
# list), and its exit code. It copies the master tree into the slave.
# Environment: ENGINE_TT (test-tool), ENGINE_LOG (a line per run is
# appended: "start <pid> <sessionid> <sync|cache>" and "end <pid>"); the file
# "$ENGINE_LOG.hold", when present, holds the seconds to wait between the
# first report and the copy. A run without "--slave=" (a cache request job's
# move or removal) reports and ends without copying.
set -u
args=$2
master=$(sed -n 's/^--master=//p' "$args")
slave=$(sed -n 's/^--slave=//p' "$args")
session=$(sed -n 's/^--sessionid=//p' "$args")
kind=sync
[ -n "$slave" ] || kind=cache
echo "start $$ $session $kind" >>"${ENGINE_LOG:-/dev/null}"

files=$(find "$master" -type f | wc -l)
dirs=$(find "$master" -mindepth 1 -type d | wc -l)
bytes=$(find "$master" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')

# report PROGRESS FILES BYTES: the two commands of one report.
report() {
  local i=1 pairs=()
  stat() { pairs+=("$((10 * i + 1))=$1" "$((10 * i + 2))=$2" "$((10 * i + 3))=$3"); i=$((i + 1)); }
  stat relative_progress "$1" 8
  stat task_session "$session" 5
  stat title Time 5
  stat Started "$(date +%s)" 1
  stat Duration 1 2
  stat title Processed 5
  stat Files "$2" 0
  stat Directories "$dirs" 0
  stat "Bytes processed" "$3" 3
  stat "Bytes changed" "$3" 3
  stat title Transferred 5
  stat Files "$2" 0
  stat Directories "$dirs" 0
  stat Bytes "$3" 3
  stat title Subfile 5
  stat Files 0 0
  stat title Skipped 5
  stat Files 0 0
  stat title Rates 5
  stat "Read rate" 0 4
  stat title Space 5
  stat title Errors 5
  "$ENGINE_TT" queue send tovri_service_queue status_report "${pairs[@]}"
  i=1 pairs=()
  stat title Debug 5
  stat task_session "$session" 5
  stat sessionOpens 1 0
  "$ENGINE_TT" queue send tovri_service_queue status_report "${pairs[@]}"
}

report 0 0 0
sleep "$(cat "${ENGINE_LOG:-/dev/null}.hold" 2>/dev/null || echo 0)"
if [ -n "$slave" ]; then
  mkdir -p "$slave"
  cp -a "$master/." "$slave/"
fi
report 1000 "$files" "$bytes"
echo "end $$" >>"${ENGINE_LOG:-/dev/null}"
exit 0
