#!/bin/bash
# The statistics of a job run at the Tev double's data service: the double
# delivers a local-to-local job (with its storage password), the data token
# and the account number; "SyncNow" over the queue runs it with the engine
# double; then
#   - buckets of the five types are opened, each with its start keys;
#     "job_identifier" is the stored job record's "hash_id"; the
#     "job_log_bucket_id" of "job_stats_v1" is the id that opened
#     "job_log_v1";
#   - the sync task's last "percent_complete" is "100", its "task_state"
#     COMPLETED; the job's "end_time" is the stored "end_ts" × 1000; every
#     time sent is in milliseconds of today; the summary carries "hw_trust";
#   - each bucket is closed 9-16 s after its task's or job's end;
#   - the job's password is in no request and no log.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"

command -v jq >/dev/null || skip "no jq"
need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
start_tev_server
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT
TOKEN=Data-Tok-5730
tev_delivers_job $TOKEN
start_daemon
expect "the delivery reached the daemon" wait_until 120 eval '[ "$(tev_count_of cmd/config/info_v3)" -ge 1 ]'
# Bucket ids are in stock before the job starts (as they are long before on
# a system in use), so each bucket knows its id from its opening.
expect "bucket ids reserved" wait_until 120 eval '[ "$(tev_count_of data/bucket/reservebucketids)" -ge 1 ]'
expect "the reserved ids taken in stock" wait_until 120 eval 'general | grep -F "Reserved Bucket Ids : " >/dev/null'

"$TT" queue send tovri_service_queue SyncNow
wait_until 120 eval '[ "$(job_record)" = "2 0" ]' || fail "job record: $(job_record); $(daemon_trace | tail -n 20)"
closes() { jq -s '[.[] | select(.path | startswith("/data/bucket/close"))] | length' "$TEV_LOG"; }
# Each bucket of the job that was opened (not the system's client_env_v1) is closed.
unclosed() {
  jq -rs '[.[] | select(.path | startswith("/data/bucket/open")) | .path | select(contains("client_env_v1") | not)
           | capture("[?&]bucket_id=(?<id>[0-9]+)").id]
         - [.[] | select(.path | startswith("/data/bucket/close")) | .body | capture("bucket_id=(?<id>[0-9]+)").id]
         | length' "$TEV_LOG"
}
wait_until 120 eval '[ "$(closes)" -ge 7 ] && [ "$(unclosed)" = 0 ]' || fail "closes: $(closes), unclosed: $(unclosed)"
kill -TERM "$PID"
wait "$PID" || true
PID=

expect "the buckets at the double" _stored_py - "$TEV_LOG" "$TOVRI_HOME" "$(date +%s)" <<'PY'
import json, sys, yaml, re
from urllib.parse import urlsplit, parse_qs
log, home, now = sys.argv[1], sys.argv[2], int(sys.argv[3]) * 1000
reqs = [json.loads(l) for l in open(log)]
data = [r for r in reqs if r["path"].startswith("/data/")]
def query(r): return {k: v[0] for k, v in parse_qs(urlsplit(r["path"]).query).items()}
# single values come as strings, several as lists: all as lists here
def body(r):
    try: b = json.loads(r["body"])
    except ValueError: return {}
    return {k: v if isinstance(v, list) else [v] for k, v in b.items()} if isinstance(b, dict) else {}
opens = [r for r in data if r["path"].startswith("/data/bucket/open")]
kinds = {}
for r in opens:
    q = query(r)
    if q["bucket_type"] != "client_env_v1":  # the system's, not the job's
        kinds.setdefault(q["bucket_type"], []).append((q["bucket_id"], r))
assert sorted(kinds) == ["job_log_v1", "job_stats_v1", "job_summary_v1", "task_log_v1", "task_stats_v1"], kinds.keys()
type_of = {bid: t for t, l in kinds.items() for bid, _ in l}
# every request of a bucket, in order, by its id
by_id = {}
for r in data:
    q = query(r)
    bid = q.get("bucket_id") or (r["body"].split("=", 1)[1] if r["body"].startswith("bucket_id=") else None)
    if bid: by_id.setdefault(bid, []).append(r)
def merged(bid):
    out = {}
    for r in by_id.get(bid, []):
        for k, v in body(r).items(): out[k] = v
    return out
# The records that ended last: the job's, and of each task id the task's.
from stored import stored, latest
job = latest([j for j in stored(home, "job") if str(j["hash_id"]).startswith("J1_")])
tasks = {}
for t in stored(home, "task"):
    tasks.setdefault(str(t["id"]), []).append(t)
tasks = {i: latest(records) for i, records in tasks.items()}
start_keys = {
    "job_log_v1": {"job_type", "start_time", "job_identifier"},
    "job_stats_v1": {"job_type", "start_time", "job_identifier", "job_pid", "severity", "percent_complete",
                     "state", "job_log_bucket_id"},
    "job_summary_v1": {"job_type", "start_time", "job_identifier", "severity", "state", "job_log_bucket_id",
                       "job_stats_bucket_id"},
    "task_log_v1": {"start_time", "job_identifier", "id"},
    "task_stats_v1": {"start_time", "job_identifier", "id", "state", "task_name", "task_id", "task_type",
                      "error_count", "warning_count", "severity", "percent_complete", "relative_progress",
                      "task_log_bucket_id"},
}
for t, l in kinds.items():
    for bid, r in l:
        missing = start_keys[t] - set(body(r))
        assert not missing, (t, missing, r["body"])
        assert body(r)["job_identifier"] == [job["hash_id"]], (t, body(r))
log_id = kinds["job_log_v1"][0][0]
stats_id = kinds["job_stats_v1"][0][0]
assert body(kinds["job_stats_v1"][0][1])["job_log_bucket_id"] == [log_id], (log_id, kinds["job_stats_v1"][0][1])
# the sync task
docs_stats = [bid for bid, r in kinds["task_stats_v1"] if body(r)["task_id"] == ["docs"]]
assert len(docs_stats) == 1, kinds["task_stats_v1"]
ts = merged(docs_stats[0])
assert ts["percent_complete"] == ["100"] and ts["state"] == ["COMPLETED"], ts
js = merged(stats_id)
pos = int(body(kinds["task_stats_v1"][[b for b, _ in kinds["task_stats_v1"]].index(docs_stats[0])][1])["id"][0])
assert js["task_state"][pos] == "COMPLETED", js
assert js["end_time"] == [str(int(job["end_ts"]) * 1000)], (js["end_time"], job["end_ts"])
summary = merged(kinds["job_summary_v1"][0][0])
assert summary.get("hw_trust") == ["2"], summary
# every time in milliseconds of today
for bid, reqs_ in by_id.items():
    for r in reqs_:
        for k, v in body(r).items():
            if k.endswith("_time"):
                for x in v:
                    if x == "NULL": continue
                    assert re.fullmatch(r"[0-9]{13}", x) and abs(int(x) - now) < 86400000, (k, x)
# closes 9-16 s after the ends
closes = {}
for r in data:
    if r["path"].startswith("/data/bucket/close"):
        closes[r["body"].split("=", 1)[1]] = float(r["time"])
for t, l in kinds.items():
    for bid, r in l:
        assert bid in closes, (t, bid, sorted(closes))
        if t.startswith("job_"):
            end = int(job["end_ts"])
        else:
            # the task log's own data names no task: its statistics do
            # (they share the position)
            p = body(r)["id"][0]
            task_id = [body(x)["task_id"][0] for _, x in kinds["task_stats_v1"] if body(x)["id"] == [p]][0]
            end = int(tasks[task_id]["end_ts"])
        assert 9 <= closes[bid] - end <= 16, (t, closes[bid] - end)
PY
expect "the password in no request" ! grep -qF -- "$PASS" "$TEV_LOG"
expect "the password in no log" ! grep -rqF -- "$PASS" "$TOVRI_HOME/Logs"
expect "the token in no log" ! grep -rqF -- "$TOKEN" "$TOVRI_HOME/Logs"
