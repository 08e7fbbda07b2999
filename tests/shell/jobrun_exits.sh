# How the job runner reads a task's end, through test-tool jobrun:
#   - exit code to state/error state and event: 0 -> 2/0; 11 -> 2/1;
#     12 -> 2/2; 13 -> 5/2 with 221001; 66 -> 5/2 with 215001; SIGSEGV ->
#     5/2, exit code 139, 215017; exit 25 under "recyc" "suicide" runs once
#     more (twice in all), and the job ends with notice 114;
#   - a stopped job whose task runs `sleep 1000` ends at once (well before its
#     30 s pause, however loaded the machine): the task
#     CANCELLED (4), the job CANCELLED (3) with notice 116, no zombie and no
#     child left.
. "$(dirname "$0")/lib.sh"

use_app_dir
EXIT=$SRC/tests/shell/jobrun/exit_with.sh
SLEEPER=$SRC/tests/shell/jobrun/sleeper.sh

tasks=()
while read -r id arg attrs; do
  tasks+=("$id exe param=line $attrs -- $EXIT $arg")
done <<'TABLE'
t0 0
t11 11
t12 12
t13 13
t66 66
tsegv segv
t25 25 recyc=suicide
TABLE
got=$("$TT" jobrun --private "$WORK/private" "${tasks[@]}")

# The final notice of each task: "STATE/ERROR" and the exit code it reports.
final() {
  grep "^TaskState .* task_hashid=$1 " <<<"$got" | grep -v ' state=1 ' | tail -n1 |
    sed -E 's/.* error=([0-9]+) .* state=([0-9]+) .*/\2\/\1/'
}
while read -r id want event; do
  expect_eq "$(final "$id")" "$want" "state/error of $id"
  if [ "$event" != - ]; then
    grep -qx "EVENT $event $id" <<<"$got" || fail "event $event for $id"
  fi
done <<'TABLE'
t0 2/0 -
t11 2/1 -
t12 2/2 -
t13 5/2 221001
t66 5/2 215001
tsegv 5/2 215017
t25 5/2 215001
TABLE
grep -q '^TaskState .*error_msg=did not complete, error code 139 .*task_hashid=tsegv ' <<<"$got" \
  || fail "SIGSEGV exit code"
grep -q '^EVENT 214 139 1 ' <<<"$got" || fail "crash statistics of the SIGSEGV task"
for id in t0 t11 t12 t13 t66; do
  expect_eq "$(grep -c "^TaskState .* state=1 .*task_hashid=$id " <<<"$got")" 1 "starts of $id"
done
expect_eq "$(grep -c '^TaskState .* state=1 .*task_hashid=t25 ' <<<"$got")" 2 "starts of t25 (suicide)"
grep -q '^EVENT 214 25 1 0 1 ' <<<"$got" || fail "recycled run not reported as such"
grep -qx 'EVENT 114' <<<"$got" || fail "job end notice 114"
grep -q '^TaskState error=0 job_hashid=jobhash job_session=[0-9]* state=2 ts=' <<<"$got" || fail "job COMPLETED"
grep -qx 'children_zombie=0 children_alive=0' <<<"$got" || fail "children left: $(tail -n1 <<<"$got")"

# ---- stop ----
start=$(date +%s%N)
got=$("$TT" jobrun --pause 30 --stop-after 0.5 --private "$WORK/private" "s exe param=line -- $SLEEPER")
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$ms" -lt 20000 ] || fail "stop took $ms ms"
grep -q '^TaskState .* state=4 .*task_hashid=s ' <<<"$got" || fail "task not CANCELLED: $got"
grep -qx 'EVENT 104 s' <<<"$got" || fail "cancel notice"
grep -q '^TaskState error=0 job_hashid=jobhash job_session=[0-9]* state=3 ts=' <<<"$got" || fail "job not CANCELLED"
grep -qx 'EVENT 116' <<<"$got" || fail "job end notice 116"
grep -qx 'children_zombie=0 children_alive=0' <<<"$got" || fail "children left: $(tail -n1 <<<"$got")"
echo ok
