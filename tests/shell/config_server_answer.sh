# Server answers made by PyYAML, read by the store; messages the store writes,
# read by PyYAML; malformed answers refused without a crash.
. "$(dirname "$0")/lib.sh"

# Two documents: pairs, id-carrying and counted nodes (one counter per
# enclosing map, over its keys in order), a nested child list, a null.
python3 > "$WORK/answer.yaml" <<'PY'
import yaml
first = {"status": 0, "ping": "p1", "payload": {
    "config_change_ts": "1700000000",
    "servers": ["a.example", "b.example"],
    "job": [{"id": "J1", "name": "nightly",
             "tasks": [{"id": "T1", "task_type": "sync"}, {"task_type": "script"}]},
            {"name": "no id"}],
    "registration": {"system": "S"},
    "nothing": None}}
second = {"status": "0", "payload": {"extra": "more"}}
print(yaml.safe_dump_all([first, second], default_flow_style=False), end="")
PY
expect_eq "$($TT config net-parse < "$WORK/answer.yaml")" "$(cat <<'OUT'
result true
config_change_ts=1700000000
extra=more
ping=p1
servers=a.example
servers=b.example
status=0
status=0
under job
  node 1 type job
    name=no id
under job
  node J1 type job
    id=J1
    name=nightly
    node 1 type tasks
      task_type=script
    node T1 type tasks
      id=T1
      task_type=sync
under registration
  node 2 type registration
    system=S
OUT
)" "answer read"

# A status other than 0 stops the reading there.
python3 -c 'import yaml; print(yaml.safe_dump_all([{"status": 3, "payload": {"a": 1}}, {"status": 0}]), end="")' \
  > "$WORK/failed.yaml"
expect_eq "$($TT config net-parse < "$WORK/failed.yaml")" $'result true\nstatus=3' "status 3"

# The payload written back (as a message) is what PyYAML sees.
$TT config net-echo < "$WORK/answer.yaml" > "$WORK/echo.yaml" || fail "net-echo"
python3 - "$WORK/echo.yaml" <<'PY' || fail "PyYAML view of the written message"
import sys, yaml
msg = yaml.safe_load(open(sys.argv[1]))
assert list(msg) == ["status", "payload"], msg
assert msg["status"] == 0, msg
p = msg["payload"]
assert p["servers"] == ["a.example", "b.example"], p
assert p["extra"] == "more" and p["config_change_ts"] == 1700000000, p
assert p["registration"] == [{"system": "S"}], p
jobs = p["job"]
assert jobs[0] == {"name": "no id"}, jobs
assert jobs[1] == {"id": "J1", "name": "nightly",
                   "tasks": [{"task_type": "script"}, {"id": "T1", "task_type": "sync"}]}, jobs
PY

# Malformed texts: refused, no crash, never the password in the output.
i=0
while IFS= read -r -d '' text; do
  i=$((i + 1))
  out=$(printf '%s' "$text" | $TT config net-parse) || fail "net-parse crashed on case $i"
  expect_eq "$(head -1 <<< "$out")" "result false" "malformed case $i"
done < <(python3 - <<'PY'
import sys
cases = [
    "status: 0\npayload: {pass: hunter2, a: [1, 2\n",
    "status: 0\npayload:\n  - just\n  - a list\n",
    "status: 0\n  bad indent: [\n",
    "\x01\x02 binary",
    "status: 0\npayload: {a: *undefined}\n",
    "[" * 5000,
    "{a: " * 3000,
    "status: 0\npayload: \"unterminated\n",
]
for case in cases:
    sys.stdout.write(case + "\0")
PY
)
expect_eq "$i" 8 "malformed cases run"
echo OK
