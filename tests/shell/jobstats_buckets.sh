#!/bin/bash
# Statistics of job runs as Tev gets them (test-tool jobstats: the job
# manager, the log listener and a bucket manager that publishes nothing):
#   - the job tree by task position, and none on an inactive system;
#   - the opening of the five bucket types at a job's and a task's start
#     with their ids and times, and the task action masked;
#   - job totals of the tasks' statistics ("Files" 10, 5, 12 give 10, 15,
#     17; a rate is the last one reported) and the job's percent over all
#     tasks;
#   - 150 errors of one code: 100 log lines, the count goes on to 150, the
#     job's severity "ERROR" sent once before the end; after the next start
#     of the job its lines pass again;
#   - a cancelled job: the running task CANCELLED, the waiting ones SKIPPED,
#     every task bucket ended at a time of now in milliseconds (seconds ×
#     1000) and released 10-11 s later with the job's buckets;
#   - two jobs side by side: the end of one leaves the other's record,
#     tasks, sessions and buckets (its later reports, events and end
#     arrive);
#   - a run whose job is no longer held (a configuration without it) is
#     closed by the next "close_all_buckets";
#   - an event or a report of a session that no task runs under changes no
#     task.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || skip "no python3"
python3 -c 'import json' || skip "no python3 json"
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"

# run NAME [--set K=V]... < SCRIPT: the session calls (JSON lines) in
# $WORK/NAME.json.
run() {
  local name=$1
  shift
  cat >"$WORK/$name.script"
  timeout 120 "$TT" jobstats "$@" "$WORK/$name.script" >"$WORK/$name.out" 2>"$WORK/$name.err" ||
    fail "jobstats $name: $(cat "$WORK/$name.err")"
  grep '^{' "$WORK/$name.out" >"$WORK/$name.json" || true
}
# check NAME PYTHON: runs the checks with `calls` (the list of session calls
# of run NAME), `now` (ms) and helpers; an assertion fails the check.
check() {
  local name=$1 code=$2
  expect "$name" python3 - "$WORK/$name.json" <<PY
import json, sys, time
calls = [json.loads(l) for l in open(sys.argv[1])]
now = int(time.time() * 1000)
def ups(type_, key=None, field=None):
    return [c for c in calls if c["op"] == "update" and c["type"] == type_
            and (key is None or c["key"] == key) and (field is None or field in c["data"])]
def values(type_, field, key=None):
    return [c["data"][field] for c in ups(type_, key, field)]
def ops(op, type_=None, key=None):
    return [c for c in calls if c["op"] == op and (type_ is None or c["type"] == type_)
            and (key is None or c["key"] == key)]
def today_ms(v):
    assert v.isdigit() and abs(int(v) - now) < 60000, v
$code
PY
}

# ---- the job tree; none on an inactive system ----
TREE='job T job_type=sync
task T G task_desc=group name=Group
task T A parent=G tdependency=C exe_group=A
task T B parent=A visible=false tdependency=A
task T C
state T 1'
run tree <<<"$TREE"
check tree '
tree = ups("job_stats_v1", "T", "task_name")
assert len(tree) == 1, tree
d = tree[0]["data"]
assert d["task_name"] == ["Group", "A", "B", "C"], d
assert d["parent"] == ["NULL", "0", "1", "NULL"], d
assert d["tdependency"] == ["NULL", "NULL", "1", "NULL"], d
assert d["exe_group"] == ["NULL", "1", "NULL", "NULL"], d
assert d["task_type"] == ["group", "NULL", "NULL", "NULL"], d
assert d["customer_visible"] == ["true", "true", "false", "true"], d
assert d["job_type"] == ["SYNC"], d
# the tree comes before the start values
first = ups("job_stats_v1", "T")[0]
assert "task_name" in first["data"], first'
run inactive --set mode=inactive <<<"$TREE"
check inactive '
assert not ups("job_stats_v1", "T", "task_name"), calls
assert values("job_stats_v1", "state", "T") == [["IN_PROGRESS"]], calls'

# ---- openings at the starts, totals and percent ----
run totals <<'EOF'
job J job_type=sync
task J A name=Alpha task_desc='sync remote'
task J B
task J C
state J 1
state A 1 'action=sync https://user:Pa55word@host/x --master_password=Pa55word'
state B 1
report A title=Processed Files=10 percent_complete=100
report B title=Processed Files=5 percent_complete=50
report A title=Processed Files=12
report A title=Rates 'Read rate=100'
report B title=Rates 'Read rate=40'
EOF
check totals '
opened = {(c["type"], c["key"]) for c in ops("open")}
assert opened == {("job_log_v1", "J"), ("job_stats_v1", "J"), ("job_summary_v1", "J"),
                  ("task_log_v1", "A"), ("task_stats_v1", "A"),
                  ("task_log_v1", "B"), ("task_stats_v1", "B")}, opened
for t in ("job_log_v1", "job_stats_v1", "job_summary_v1"):
    start = [c for c in ups(t, "J", "start_time")]
    assert len(start) == 1, (t, start)
    s = start[0]
    assert s["data"]["job_identifier"] == ["J"], s
    today_ms(s["data"]["start_time"][0])
    assert s["data"]["start_time"][0].endswith("000"), s
    assert s["create_ts"] == int(s["data"]["start_time"][0]), s
assert set(ups("job_stats_v1", "J", "job_pid")[0]["data"]) >= {"job_type", "start_time", "job_identifier",
    "job_pid", "severity", "percent_complete", "state", "job_log_bucket_id"}
a = ups("task_stats_v1", "A", "task_name")[0]["data"]
assert a["task_name"] == ["Alpha"] and a["id"] == ["0"] and a["state"] == ["IN_PROGRESS"], a
assert a["task_type"] == ["sync remote"] and a["job_identifier"] == ["J"], a
assert ups("task_log_v1", "B", "start_time")[0]["data"]["id"] == ["1"]
actions = values("task_stats_v1", "task_action")
assert len(actions) == 2 and actions[1] == ["NULL"], actions
assert "Pa55word" not in actions[0][0] and actions[0][0].startswith("sync https://user:"), actions
files = [v[0] for v in values("job_stats_v1", "processed_files", "J")]
assert [f for i, f in enumerate(files) if i == 0 or files[i - 1] != f] == ["10", "15", "17"], files
assert values("job_stats_v1", "tovri_processed_files", "J")[-1] == ["17"]
assert values("job_stats_v1", "rates_read_rate", "J")[-1] == ["40"]
assert values("task_stats_v1", "processed_files", "A")[-1] == ["12"]
assert values("job_stats_v1", "percent_complete", "J")[-1] == ["50"], values("job_stats_v1", "percent_complete")
starts = values("job_stats_v1", "task_start_time", "J")[-1]
assert starts[2] == "NULL" and starts[0].endswith("000"), starts
assert not ops("release")'

# ---- the cap on log lines; counts go on ----
{
  printf '%s\n' 'job E' 'task E A' 'state E 1' 'state A 1'
  for i in $(seq 1 150); do echo "event A 258 'disk $i'"; done
  printf '%s\n' 'state A 2' 'state E 2' 'state E 1' 'state A 1' "event A 258 'again'"
} | run cap
check cap '
lines = values("task_log_v1", "logs", "A")
assert len(lines) == 101, len(lines)
assert lines[0][0].endswith("disk 1") and lines[99][0].endswith("disk 100"), lines[99]
assert lines[100][0].endswith("again"), lines[100]
assert all(v == ["258"] for v in values("task_log_v1", "event_code", "A"))
counts = values("task_stats_v1", "error_count", "A")
assert ["150"] in counts, counts[-3:]
assert counts[-1] == ["1"], counts[-1]   # the next run counts anew
# the job severity: ERROR once while the first run goes on, then with its end
end = next(i for i, c in enumerate(calls) if c["op"] == "update" and c["type"] == "job_stats_v1"
           and "end_time" in c["data"])
sev = [c for c in calls[:end] if c["op"] == "update" and c["type"] == "job_stats_v1"
       and c["data"].get("severity") == ["ERROR"]]
assert len(sev) == 1 and list(sev[0]["data"]) == ["severity"], sev
assert calls[end]["data"]["severity"] == ["ERROR"], calls[end]
summary = [c["data"]["severity"] for c in ups("job_summary_v1", "E", "severity")]
assert summary[:3] == [["SUCCESS"], ["ERROR"], ["ERROR"]], summary
# the second start closed the ended first run at once
rel = [i for i, c in enumerate(calls) if c["op"] == "release"]
assert len(rel) == 5, [calls[i] for i in rel]
assert all(i > end for i in rel)'

# ---- cancellation, end times and the releases 10-11 s later ----
run cancel <<'EOF'
job K
task K A
task K B
task K C
state K 1
state A 1
state K 3
sleep 12.5
EOF
check cancel '
assert values("job_stats_v1", "task_state", "K")[-1] == ["CANCELLED", "SKIPPED", "SKIPPED"]
for key, state in (("A", "CANCELLED"), ("B", "SKIPPED"), ("C", "SKIPPED")):
    assert values("task_stats_v1", "state", key)[-1] == [state], (key, values("task_stats_v1", "state", key))
    for t in ("task_log_v1", "task_stats_v1"):
        ends = [c for c in ups(t, key, "end_time")]
        assert len(ends) == 1, (t, key, ends)
        v = ends[0]["data"]["end_time"][0]
        today_ms(v)
        assert v.endswith("000"), v
        gone = ops("release", t, key)
        assert len(gone) == 1, (t, key, gone)
        assert 9.5 <= gone[0]["t"] - ends[0]["t"] <= 11.9, (gone[0]["t"], ends[0]["t"])
job_end = ups("job_stats_v1", "K", "end_time")[0]
today_ms(job_end["data"]["end_time"][0])
assert job_end["data"]["state"] == ["CANCELLED"], job_end
assert {c["type"] for c in ops("release", key="K")} == {"job_log_v1", "job_stats_v1", "job_summary_v1"}
assert ups("job_stats_v1", "K", "task_end_time")[-1]["data"]["task_end_time"][0].endswith("000")'

# ---- two jobs side by side: the end of one leaves the other running ----
run beside <<'EOF'
job X
task X P
job Y
task Y Q
state X 1
state P 1
state Y 1
state Q 1
state Q 2
state Y 2
sleep 11.5
report P title=Processed Files=4
event P 258 'still here'
state P 2
state X 2
EOF
check beside '
y_end = max(c["t"] for c in ups("job_stats_v1", "Y", "end_time"))
gone = [(c["type"], c["key"]) for c in ops("release")]
assert set(gone) == {(t, "Y") for t in ("job_log_v1", "job_stats_v1", "job_summary_v1")} | \
    {(t, "Q") for t in ("task_log_v1", "task_stats_v1")}, gone
# X went on running after Y ended: its task reported, logged and ended
late = [c for c in calls if c["t"] > y_end + 11]
assert ["4"] in [c["data"].get("processed_files") for c in late if c["type"] == "task_stats_v1" and c["key"] == "P"], late
assert values("job_stats_v1", "processed_files", "X")[-1] == ["4"]
assert values("task_log_v1", "logs", "P")[-1][0].endswith("still here")
assert values("task_stats_v1", "error_count", "P")[-1] == ["1"]
assert values("task_stats_v1", "state", "P")[-1] == ["COMPLETED"]
assert ups("task_stats_v1", "P", "end_time") and ups("task_log_v1", "P", "end_time")
x_end = ups("job_stats_v1", "X", "end_time")
assert len(x_end) == 1 and x_end[0]["data"]["state"] == ["COMPLETED"], x_end
today_ms(x_end[0]["data"]["end_time"][0])'

# ---- a run whose job is gone: closed by the next "close_all_buckets" ----
run orphan <<'EOF'
job X
task X P
job Y
task Y Q
state X 1
state P 1
forget X
state Y 1
state Q 1
state Q 2
state Y 2
sleep 11.5
EOF
check orphan '
gone = [(c["type"], c["key"]) for c in ops("release")]
assert sorted(gone) == sorted(set(gone)), gone
assert set(gone) == {(t, k) for t in ("job_log_v1", "job_stats_v1", "job_summary_v1") for k in "XY"} | \
    {(t, k) for t in ("task_log_v1", "task_stats_v1") for k in "PQ"}, gone
# the orphan went at the next start, the ended run 10-11 s after its end
y_start = min(c["t"] for c in ups("job_stats_v1", "Y", "start_time"))
assert all(c["t"] <= y_start + 1 for c in ops("release", key="X")), ops("release", key="X")'

# ---- an event and a report of a session that no task runs under ----
run session <<'EOF'
job S
task S A
task S B
state S 1
state A 1
state A 2
state B 1
event A 258 'late'
report A title=Processed Files=3
EOF
check session '
assert values("task_log_v1", "logs", "A")[-1][0].endswith("late")
assert all(v == ["0"] for v in values("task_stats_v1", "error_count")), values("task_stats_v1", "error_count")
assert not values("task_stats_v1", "processed_files") and not values("job_stats_v1", "processed_files")
assert all(v != ["ERROR"] for v in values("job_stats_v1", "severity", "S"))'
