# Process examination as the single-instance check uses it, over the real
# process table: a process counts when the name of its executable or of its
# argv[0] is the name; a 16-character name is found although the kernel's
# short name keeps 15, and a longer name with the same 15 is not.
. "$(dirname "$0")/lib.sh"

PIDS=()
trap 'kill "${PIDS[@]}" 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir "$WORK/bin"
for name in TovriHarbor_Sync TovriHarbor_Syncer; do cp "$(command -v sleep)" "$WORK/bin/$name"; done
"$WORK/bin/TovriHarbor_Sync" 60 & PIDS+=($!); engine=$!
"$WORK/bin/TovriHarbor_Syncer" 60 & PIDS+=($!); longer=$!
(exec -a TovriHarbor_Sync sleep 60) & PIDS+=($!); renamed=$!
# Each helper counts once it has exec'd (before, it is a copy of this shell):
# its short name is then the program's. The names are read on every try.
comms() { cat "/proc/$engine/comm" "/proc/$longer/comm" "/proc/$renamed/comm" 2>/dev/null | tr '\n' ' '; }
wait_until 120 eval '[ "$(comms)" = "TovriHarbor_Syn TovriHarbor_Syn sleep " ]' ||
  fail "helper processes did not start: $(comms)"

out=$("$TT" procs TovriHarbor_Sync)
count=$(echo "$out" | head -1)
ids=$(echo "$out" | tail -n +2)
echo "$ids" | grep -qx "$engine" || fail "engine copy not found: $out"
echo "$ids" | grep -qx "$renamed" || fail "argv[0] match not found: $out"
! echo "$ids" | grep -qx "$longer" || fail "longer name counted: $out"
expect_eq "$count" "$(echo "$ids" | grep -c .)" "count and ids"
expect_eq "$(cat /proc/$engine/comm)" TovriHarbor_Syn "kernel short name"

out=$("$TT" procs TovriHarbor_Syncer)
echo "$out" | tail -n +2 | grep -qx "$longer" || fail "longer name by its own name: $out"
status=0
"$TT" procs x --root "$WORK/none" >/dev/null || status=$?
expect_eq "$status" 1 "unreadable table"
echo ok
