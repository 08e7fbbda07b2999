#!/bin/bash
# A job delivered by the Tev double whose WebDAV destinations carry
# passwords holding "/", "?", "#", "@", ":", a blank and a tab, written as
# they are and percent-escaped (one task each, the real engine, nothing
# listening at the address): once the job has run,
#   - no piece of any password is in the daemon's standard output, in any
#     file of its home (logs, records, statistics; the stored configuration
#     itself aside) or of the cache, or in any request the double received;
#   - each task whose URL the engine refuses has the engine's reason line
#     ("Configuration error: slave: the URL ... cannot be read: WHY") in the
#     customer log, as the engine wrote it, passwords masked;
#   - each task the engine reads has its data location, the URL's path, and
#     no other task has one (a blank pasted after the URL used to be trimmed
#     for it).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"

need_no_daemon
ENGINE=$BIN/TovriHarbor_Sync job_home $'starttime: "03:17"\ninterval: "0"'
start_tev_server
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT

# Each password is PwNfront, a character, PwNback: a piece of one anywhere
# shows as "PwN" followed by "front" or "back" (<SP> stands for a blank,
# <TAB> for a tab; <PASTED> for ":" and a blank after the URL). Refused: whether the engine refuses the URL (an
# unescaped "/", "?", "#", second "@", blank or tab), with the last words of
# the engine's reason. A URL whose user information may end at more
# than one place is quoted "http://...".
TABLE='1 / refused its port is not a number
2 ? refused it holds a query
3 # refused it holds a fragment
4 @ refused its user information holds more than one "@"
5 : read
6 %2F read
7 %3F read
8 %23 read
9 %40 read
10 %3A read
11 <SP> read
12 <TAB> refused its user information holds a control byte
13 <SP>/ refused its port is not a number
14 <PASTED> refused it ends with a blank'
python3 - "$TEV_DIR/config.yaml" "$WORK" "$PASS" "$TABLE" <<'PY'
import sys, yaml
path, work, job_pass, table = sys.argv[1:]
tasks = []
for row in table.splitlines():
    n, c = row.split()[:2]
    c = c.replace("<SP>", " ").replace("<TAB>", "\t")
    url = "http://u:Pw%sfront%sPw%sback@127.0.0.1:1/x%s/" % (n, c, n, n)
    if c == "<PASTED>":  # a blank after the URL, as a pasted value brings
        url = "http://u:Pw%sfront%%3APw%sback@127.0.0.1:1/x%s/ " % (n, n, n)
    tasks.append({"id": "t%s" % n, "path": work + "/master", "task_type": "datasource",
                  "dst_path": url,
                  "cache_location": work + "/cache/" + n,
                  # the address answers nothing: one try, no wait
                  "zadazav_args": "--max_retries=0 --disable_retry_delay"})
payload = {"account_number": "A77", "dataapi_token": "Tok-3310", "bucket_age_limit": "1",
           "sync_logs": "false", "mode": "sync", "intertask_pause": "1",
           "job": [{"id": "J1", "name": "Sample", "type": "sync", "pass": job_pass, "tasks": tasks,
                    "schedule": [{"id": "when", "starttime": "03:17", "interval": "0"}]}]}
with open(path, "w") as out:
    yaml.safe_dump({"status": "0", "payload": payload}, out, default_flow_style=False)
PY
start_daemon
wait_until 120 eval '[ "$(tev_count_of cmd/config/info_v3)" -ge 1 ]' || fail "the delivery did not reach the daemon"
# The delivered job is in use once the stored configuration lists its tasks.
wait_until 120 grep -q 'x10/' "$TOVRI_HOME/Config_job.yaml" || fail "the delivered job was not stored"
"$TT" queue send tovri_service_queue SyncNow >/dev/null
ended() { local r; r=$(job_record); [ "$r" != none ] && [ "${r%% *}" != 1 ]; }
wait_until 600 ended || fail "the job's run did not end: $(job_record); $(daemon_trace | tail -n 20)"
stop_daemon
PID=

leaks() {  # the places where a piece of a password shows, one a line
  {
    grep -EHo 'Pw[0-9]+(front|back)' "$WORK/daemon.out" "$TEV_LOG" 2>/dev/null
    # every file of the home and the cache but the stored configuration as
    # it was delivered
    find "$TOVRI_HOME" "$WORK/cache" -type f ! -name 'Config*.yaml' -print0 2>/dev/null |
      xargs -0 -r grep -EHo 'Pw[0-9]+(front|back)'
  } | sort | uniq -c
}
expect_eq "$(leaks)" "" "no piece of a password in the daemon's output, home, cache or requests"
expect "the stored configuration is private" test "$(stat -c %a "$TOVRI_HOME/Config_job.yaml")" = 600

cat "$TOVRI_HOME"/Logs/cust-*.log >"$WORK/cust" 2>/dev/null || true
while read -r n c outcome why; do
  [ "$outcome" = refused ] || continue
  expect --show "$WORK/cust" "task $n (a password holding \"$c\"): the engine's reason in the customer log" \
    grep -Eq "^[0-9-]+ [0-9:]+ Configuration error: slave: the URL \"(http://\.\.\.|[^\"]*/x$n/ ?)\" cannot be read: $why" \
    "$WORK/cust"
done <<<"$TABLE"
expect_eq "$(grep -c 'Configuration error: ' "$WORK/cust")" 7 "one reason line per refused task, none for the others"
# The data location of each task the engine reads, at its path, and none of
# a task it refuses.
expect_eq "$({ python3 - "$TOVRI_HOME/Stats_task_status.yaml" <<'PY'
import sys, yaml
for node in yaml.safe_load(open(sys.argv[1])) or []:
    for child in node.get("child") or []:
        if child.get("node_id") == "cacheInfo" and "data_location" in child:
            print(node["id"], child["data_location"])
PY
} | sort)" "$(while read -r n c outcome why; do [ "$outcome" = read ] && echo "t$n /x$n/"; done <<<"$TABLE" | sort)" \
  "the data locations of the tasks the engine reads, and of no other"
