#!/bin/bash
# The buckets of a run whose daemon was killed, at the Tev double's data
# service: the daemon dies by SIGKILL with the run's five buckets open; the
# next daemon ends the run as failed, and the next run's buckets take ids
# that none of the killed run's had, and are closed. (The killed run's own
# buckets stay open: their ids were held only by the daemon that died.)
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
command -v jq >/dev/null || skip "no jq"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"
need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
echo 20 >"$ENGINE_LOG.hold"
start_tev_server
PID=
engines() { awk '$1 == "start" { print $2 }' "$ENGINE_LOG" 2>/dev/null; }
trap 'kill $PID 2>/dev/null || true; for e in $(engines); do kill "$e" 2>/dev/null || true; done; tev_cleanup' EXIT
tev_delivers_job Data-Tok-8120
# The ids of the job's buckets the double opened ("" before any); with
# "all", the system's buckets' as well.
opened() {
  jq -r 'select(.path | startswith("/data/bucket/open")) | .path' "$TEV_LOG" 2>/dev/null |
    { if [ "${1:-}" = all ]; then cat; else grep -v client_env_v1; fi; } |
    sed -n 's/.*[?&]bucket_id=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' '
}
all_closed() {  # ID...
  local id
  for id in "$@"; do closed | tr ' ' '\n' | grep -qx "$id" || return 1; done
}
closed() {
  jq -r 'select(.path | startswith("/data/bucket/close")) | (.path + " " + .body)' "$TEV_LOG" 2>/dev/null |
    grep -o 'bucket_id=[0-9]*' | cut -d= -f2 | sort -n | tr '\n' ' '
}
start_daemon
expect "bucket ids reserved" wait_until 120 eval '[ "$(tev_count_of data/bucket/reservebucketids)" -ge 1 ]'
"$TT" queue send tovri_service_queue SyncNow >/dev/null
expect "the engine starts" wait_until 120 grep -q '^start' "$ENGINE_LOG"
wait_until 120 eval '[ "$(opened | wc -w)" -ge 5 ]' || fail "buckets opened: $(opened)"
first=$(opened)
expect_eq "$(job_record)" "1 0" "the run goes on at the kill"
kill -KILL "$PID"; wait "$PID" 2>/dev/null || true; PID=
expect "the orphaned engine ends" wait_until 120 grep -q '^end' "$ENGINE_LOG"
start_daemon
expect_eq "$(job_record)" "2 2" "the killed run is ended as failed"
"$TT" queue send tovri_service_queue SyncNow >/dev/null
wait_until 120 eval '[ "$(job_record)" = "2 0" ]' || fail "the next run: $(job_record)"
wait_until 120 eval '[ "$(opened | wc -w)" -ge 10 ]' || fail "buckets opened: $(opened)"
expect_eq "$(opened all | tr ' ' '\n' | sed '/^$/d' | sort | uniq -d | tr '\n' ' ')" "" "no bucket id is opened twice [$(opened all)]"
second=$(comm -13 <(tr ' ' '\n' <<<"$first" | sed '/^$/d' | sort) <(opened | tr ' ' '\n' | sed '/^$/d' | sort) | tr '\n' ' ')
# shellcheck disable=SC2086
expect "the next run's buckets are closed [$second]" wait_until 120 all_closed $second
stop_daemon
PID=
