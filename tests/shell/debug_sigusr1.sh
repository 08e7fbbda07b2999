# Verbosity settings from the group "Debug": the "Log level for ..." lines at
# start-up, and SIGUSR1 applying what the store holds at that moment.
. "$(dirname "$0")/lib.sh"

DIR="$WORK/private"
mkdir -m 700 "$DIR"
printf 'debug_vv: [some/component]\n' > "$DIR/Debug.yaml"
mkfifo "$WORK/in"
$TT debug serve "$DIR" < "$WORK/in" > "$WORK/out" 2>&1 &
pid=$!
exec 3> "$WORK/in"

# Waits (bounded) until the output holds the line.
wait_for() {
  for _ in $(seq 1 300); do
    grep -qxF "$1" "$WORK/out" && return 0
    sleep 0.02
  done
  cat "$WORK/out" >&2
  fail "no line: $1"
}

wait_for "ready"
expect_eq "$(head -1 "$WORK/out")" "Log level for 'some/component' set to 'KDEBUG_VV_Level'" "start-up line"
echo "levels some/component" >&3
wait_for "levels some/component 1 1 0"

# A changed group recalled into memory: the switches wait for the signal.
printf 'debug_vvv: [some/component]\ndebug_default: debug_vv\n' > "$DIR/Debug.yaml"
echo "recall Debug" >&3
wait_for "recall 0"
echo "levels some/other" >&3
wait_for "levels some/other 1 0 0"
kill -USR1 "$pid"
wait_for "Log level for 'some/component' set to 'KDEBUG_VVV_Level'"
echo "levels some/component" >&3
wait_for "levels some/component 1 1 1"
echo "levels some/other" >&3
wait_for "levels some/other 1 1 0"

# SIGUSR1 reads no file: the store's values count, not the file's.
printf 'debug_default: debug_v\ndebug_v: [from/the/file]\n' > "$DIR/Debug.yaml"
echo "set debug_vvv" >&3
echo "set debug_v marker/component" >&3
wait_for "set debug_v"
kill -USR1 "$pid"
wait_for "Log level for 'marker/component' set to 'KDEBUG_V_Level'"
echo "levels some/other" >&3
echo "levels from/the/file" >&3
wait_for "levels from/the/file 1 1 0"
[ "$(grep -c '^levels some/other 1 1 0$' "$WORK/out")" -eq 2 ] || fail "the file was read on SIGUSR1"
grep -q "from/the/file' set" "$WORK/out" && fail "the file's list was applied"

echo quit >&3
exec 3>&-
wait "$pid" || fail "debug serve failed"
echo OK
