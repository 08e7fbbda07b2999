# The UI proxy's answers for a stored job, through test-tool ui view (no
# daemon): visible rows skip hidden tasks; a row folds its descendants (a
# PENDING row, then COMPLETED, IN_PROGRESS and FAILED descendants: "5", the
# highest error, the last end); parent rows, a hidden parent giving "-1";
# details as pairs 10i+1/10i+2 without the "Debug" section; percent 25 from
# relative progress 50 of 200; a row past the end "UIKTaskValid" "false".
. "$(dirname "$0")/lib.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"

mkdir -m 0700 "$WORK/home"
python3 "$SRC/tests/shell/ui/write_stats.py" "$WORK/home" '{
  "hash": "J_1", "name": "Nightly", "type": "sync", "state": 1, "start": 1000,
  "definitions": {"1": "%name is Running"},
  "tasks": [
    {"hash": "hA"},
    {"hash": "hA1", "state": 2, "end": 70, "ui": {"parent": "hA"}},
    {"hash": "hA2", "state": 2, "error": 2, "end": 80, "ui": {"parent": "hA1", "visible": "false"}},
    {"hash": "hA3", "state": 1, "error": 1, "ui": {"parent": "hA"}},
    {"hash": "hA4", "state": 5, "error": 1, "end": 90, "ui": {"parent": "hA"}},
    {"hash": "hH", "state": 2, "end": 95, "ui": {"visible": "false"}},
    {"hash": "hB", "state": 2, "end": 99, "ui": {"parent": "hH"}},
    {"hash": "hC", "state": 1, "prev": 200, "kstats": {"relative_progress": "50"},
     "warning": "slow link", "info": "note", "definitions": {"1": "Syncing %name"},
     "stats": [["Files", "3", 0], ["title", "Debug counters", 5], ["waits", "7", 0],
               ["title", "Transferred", 5], ["Bytes", "1500", 3], ["title", "Debugging", 5], ["x", "1", 0]]}
  ]}' || fail "Stats not written"

# The value of KEY in the answer NAME of "ui view ... ROW".
view() { "$TT" ui view "$WORK/home" "$1" >"$WORK/out.$1" 2>&1 || fail "ui view $1: $(cat "$WORK/out.$1")"; }
field() {  # ROW NAME KEY
  awk -v name="$2" -v key="$3" '
    prev == "1.0" { cur = $0 } { prev = $0 }
    cur == name && index($0, key "=") == 1 { print substr($0, length(key) + 2); found = 1 }
    END { if (!found) print "<none>" }' "$WORK/out.$1"
}
row() {  # ROW: valid name run-mode error end parent
  local k out=""
  for k in UIKTaskValid UIKTaskName UIKTaskRunMode UIKTaskErrMode UIKCurTaskEnd parent; do
    out+="$(field "$1" UITaskSummaryResp $k)|"
  done
  echo "${out%|}"
}

for r in 0 1 2 3 4 5 6; do view $r; done
# Row 0 (PENDING) folds A1 (COMPLETED: 2), the hidden A2 (COMPLETED, errors:
# error 2), A3 (IN_PROGRESS: 1) and A4 (FAILED: 5); the end is A4's.
expect_eq "$(row 0)" "true|Task hA|5|2|90|-1" "row 0: folded group"
expect_eq "$(row 1)" "true|Task hA1|2|2|80|0" "row 1: child of row 0, folds its hidden child"
expect_eq "$(row 2)" "true|Task hA3|1|1|0|0" "row 2: running, unfinished end 0"
expect_eq "$(row 3)" "true|Task hA4|5|1|90|0" "row 3"
expect_eq "$(row 4)" "true|Task hB|2|0|99|-1" "row 4: hidden parent"
expect_eq "$(row 5)" "true|Task hC|1|0|0|-1" "row 5: skips the hidden task"
expect_eq "$(row 6)" "false|<none>|<none>|<none>|<none>|<none>" "row 6: past the end"
expect_eq "$(field 6 UITaskDetailsResp UIKTaskValid)" "false" "details past the end"
expect_eq "$(field 6 UITaskDetailsResp UIKTaskIndex)" "6" "details past the end: index"

# Details of the running task: the pairs without the Debug sections.
pairs=$(grep -E '^[0-9]+=' "$WORK/out.5" | tr '\n' ' ')
expect_eq "$pairs" "11=Files 12=3 21=title 22=Transferred 31=Bytes 32=1,500 Bytes " "details: shown pairs"
expect_eq "$(field 5 UITaskDetailsResp UIKTaskPercent)" "25" "details: percent from relative progress"
expect_eq "$(field 5 UITaskDetailsResp UIKInfoString)" "slow link" "details: first message"
expect_eq "$(field 5 UITaskDetailsResp UIKTaskTitle)" "Syncing Task hC" "details: title"

# The summary: the job's running task is its last task in state 1.
expect_eq "$(field 0 UIJobSummaryResp UIKJobTitle)" "Nightly is Running" "summary: job title"
expect_eq "$(field 0 UIJobSummaryResp UIKTaskTitle)" "Syncing Task hC" "summary: running task"
expect_eq "$(field 0 UIJobSummaryResp UIKTaskPercent)" "25" "summary: percent"
expect_eq "$(field 0 UIJobSummaryResp UIKJobRunMode)" "1" "summary: run mode"
expect_eq "$(field 0 UIJobSummaryResp UIKCurJobStart)" "1000" "summary: start"
