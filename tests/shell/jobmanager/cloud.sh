# Shared set-up of the daemon tests of cloud jobs with the real engine,
# sourced first: it sources lib.sh and home.sh and runs the test with queues
# of its own (lib.sh's private_queues), so other processes' engines do not
# hold up the reports of this test's engines. A private application folder
# with the engine and the shipped scripts, a test home ($TOVRI_HOME) whose
# "ca-bundle.crt" trusts a test CA, and a stock Apache over TLS with Basic
# authentication (user "ann", the password $PASS) whose collection /dav/
# keeps its files in $DAV_DIR/data. Jobs use "host" $HOST and "dst_prefix"
# /dav; the system name is studio-7.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
private_queues

cloud_home() {
  command -v openssl >/dev/null || skip "no openssl"
  use_app_dir
  mkdir -p "$APP/scripts"
  cp "$SRC"/scripts/app/* "$APP/scripts/"
  cp "$BIN/TovriHarbor_Sync" "$APP/TovriHarbor_Sync"
  export TOVRI_HOME=$WORK/home
  mkdir -p "$TOVRI_HOME"
  "$SRC/tests/dav/test-ca.sh" "$WORK/ca" || fail "test CA"
  cp "$WORK/ca/ca.pem" "$TOVRI_HOME/ca-bundle.crt"
  start_dav_apache --ssl "$WORK/ca/server.pem" "$WORK/ca/server.key" --auth "ann:$PASS"
  HOST=127.0.0.1:$(printf '%s' "$DAV_URL" | sed 's|^https://127.0.0.1:\([0-9]*\)/.*|\1|')
  trap 'stop_daemon; dav_cleanup' EXIT
}

# cloud_config JOB-NODES: the group "Config" (sync mode, no log uploads, a
# one-second pause between tasks, system name studio-7) listing the jobs
# J1 and J2 when given, and the job nodes (YAML lines of the node file); the
# home runs these stored jobs (lib.sh home_runs_stored_jobs).
cloud_config() {
  local jobs="  - J1"
  grep -q 'node_id: J2$' <<<"$1" && jobs="$jobs"$'\n  - J2'
  cat >"$TOVRI_HOME/Config.yaml" <<YAML
sync_logs: "false"
mode: sync
intertask_pause: "1"
system_name: studio-7
job:
$jobs
YAML
  printf '%s\n' "$1" >"$TOVRI_HOME/Config_job.yaml"
  home_runs_stored_jobs
}

# cloud_job ID SCHEDULE-OFFSET-HOURS TASK-LINES: a job node of the cloud with
# a daily schedule that many hours from now (the job due first is the one
# "SyncNow" starts) and the task lines as its further children.
cloud_job() {
  cat <<YAML
- node_id: $1
  node_type: job
  type: sync
  name: Cloud $1
  host: "$HOST"
  dst_prefix: /dav
  user: ann
  pass: $PASS
  child:
    - node_id: when
      node_type: schedule
      starttime: "$(date -d "+$2 hours" +%H:%M)"
      interval: "0"
$3
YAML
}

# copy_task PATH TYPE PREFIX [LINE]...: the task node T1 (lines of a job's
# child list) syncing PATH of the task type to the cloud, with the further
# value lines given, and a local copy into PREFIX.
copy_task() {
  local path=$1 type=$2 prefix=$3 line
  shift 3
  printf '    - node_id: T1\n      node_type: tasks\n      path: "%s"\n      task_type: %s\n' "$path" "$type"
  for line in "$@"; do printf '      %s\n' "$line"; done
  printf '      host: "%s"\n      cache_location: %s\n' "$HOST" "$WORK/cache"
  printf '      child:\n        - node_id: copy\n          node_type: localcopy\n'
  printf '          enabled: "1"\n          dst_path_prefix: %s\n' "$prefix"
}

# Where Apache keeps the copy of the absolute local PATH.
remote() { printf '%s' "$DAV_DIR/data$1"; }

# The stored task records of the job's last run (default J1), one "HASH-ID
# STATE ERROR" a line.
task_records() { _stored_run "${1:-J1}" tasks; }

# Whether the job runner has given the end notice (event 114, or 116 for a
# cancelled run) of the job run of SESSION. It gives it once the job manager
# has stored the run's end and cleaned up after it (dropped the records of
# earlier runs, updated the cache table in "NextJob"), just before it lets
# the scheduler start another job.
run_end_noticed() {  # SESSION
  ktest | awk -v s="$1" '
    function flush() { if (name == "KEvent" && (code == "114" || code == "116") && session == s) seen = 1 }
    /^1.0$/ { flush(); code = ""; session = ""; getline name; next }
    /^event_code=/ { code = substr($0, 12) }
    /^session_id=/ { session = substr($0, 12) }
    END { flush(); exit !seen }'
}
# await_run JOB BEFORE: waits until the job's stored run is no longer BEFORE
# (last_run before the start) and has ended, and then for its end notice;
# then run_state holds its "STATE ERROR".
await_run() {
  local job=$1 before=$2 session
  wait_until 240 eval 'now=$(last_run "$job"); [ "$now" != "$before" ] && [ "${now% *}" != "1 0" ]' ||
    fail "no run of $job ended: $(daemon_trace)"
  session=$(_stored_run "$job" session)
  wait_until 120 run_end_noticed "$session" || fail "no end notice of $job's run (session $session): $(daemon_trace)"
  run_state=$(last_run "$job")
  run_state=${run_state% *}
}

# The daemon's answers to start requests so far, one a line (its log's
# "Start request ..." lines).
start_answers() { general | awk -F'\t' '$4 == "KJobManager" && index($10, "Start request") == 1 { print $10 }'; }
# sync_now: "SyncNow", until the daemon takes it up. A request that comes
# while the runner of an ended run has yet to let go (a moment after its end
# notice) has no effect, "a job runs or is about to start": it is sent again.
sync_now() {
  local before answer until=$((SECONDS + 120))
  while :; do
    before=$(start_answers | wc -l)
    "$TT" queue send tovri_service_queue SyncNow >/dev/null
    wait_until 120 eval '[ "$(start_answers | wc -l)" -gt "$before" ]' || fail "SyncNow not answered: $(daemon_trace)"
    answer=$(start_answers | sed -n "$((before + 1))p")
    [ "$answer" = "Start request has no effect: a job runs or is about to start" ] || return 0
    [ "$SECONDS" -lt "$until" ] || fail "SyncNow: $answer, for two minutes: $(daemon_trace)"
  done
}

# sync_now_and_wait [JOB]: "SyncNow" (sync_now) and the wait until the job's
# stored run (default J1) has ended after the one stored before and the
# daemon has done with it (await_run); then run_state holds its "STATE
# ERROR".
sync_now_and_wait() {
  local job=${1:-J1} before
  before=$(last_run "$job")
  sync_now
  await_run "$job" "$before"
}

# The "task_action" (the command line, passwords masked) of the task whose
# hash id begins with PREFIX, from its last start in the ktest log.
task_action() {
  ktest | awk -v p="task_hashid=$1" '
    /^1.0$/ { if (hit && action != "") last = action; hit = 0; action = "" }
    index($0, p) == 1 { hit = 1 }
    /^task_action=/ { action = substr($0, 13) }
    END { if (hit && action != "") last = action; print last }'
}

# next_job: the group "NextJob" as python3-yaml reads it: KEY VALUE lines,
# the cache table's entries unescaped as "table ID -> PATH <- SOURCE".
next_job() {
  python3 - "$TOVRI_HOME/NextJob.yaml" <<'PY'
import sys, yaml
group = yaml.safe_load(open(sys.argv[1])) or {}
# A key of one value is stored as a scalar, of several as a sequence.
values = lambda key: [group[key]] if isinstance(group.get(key), str) else group.get(key) or []
for value in values("cache_removal"):
    print("request", value)
for value in values("cache_maintenance_2"):
    fields, key, cur, escaped, in_value = {}, "", "", False, False
    for c in value + "|":
        if escaped: cur += c; escaped = False
        elif c == "\\": escaped = True
        elif not in_value and c == "=": key, cur, in_value = cur, "", True
        elif in_value and c == "|": fields.setdefault(key, cur); key, cur, in_value = "", "", False
        else: cur += c
    print("table", fields["id"], "->", fields["path"], "<-", fields["source"])
PY
}
# expect_next_job EXPECTED NAME: the check NAME that next_job comes to be
# EXPECTED (the daemon writes "NextJob" as its runs end).
expect_next_job() {
  local want=$1
  wait_until 120 eval '[ "$(next_job)" = "$want" ]' || true
  expect_eq "$(next_job)" "$want" "$2"
}
# The manifest files below the cache folder DIR, sorted.
manifests() { find "$1" -path '*/manifest/*' -type f -printf '%f\n' 2>/dev/null | LC_ALL=C sort; }
