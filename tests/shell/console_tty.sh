# The console module: on a terminal an error event is written between the
# colour sequences; through a pipe it gets the plain "Error: " prefix.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"
export KAPPDIR=$APP
ESC=$(printf '\033')
# The first run loads the dictionaries (and may say so); later runs are quiet.
"$TT" output dict-load >/dev/null

# Through a pipe. The debug line of the dictionary's first use (level v) may come first.
expect_eq "$("$TT" output console --stdout-log 258 boom | tail -n1)" "Error: cmd_output.cpp:120 boom" "high event, pipe"
expect_eq "$("$TT" output console --stdout-log 259 careful | tail -n1)" "Warning: cmd_output.cpp:120 careful" "medium event, pipe"
expect_eq "$("$TT" output console 258 boom)" "" "stdout-log flag off"
"$TT" output console --stdout-log 258 boom | grep -q "$ESC" && fail "escape sequence through a pipe"

# Under a terminal.
tty=$(script -qc "\"$TT\" output console --stdout-log 258 boom" /dev/null | tr -d '\r' | tail -n1)
expect_eq "$tty" "cmd_output.cpp:120 ${ESC}[0m${ESC}[1m${ESC}[31mboom${ESC}[0m" "high event, terminal"
tty=$(script -qc "\"$TT\" output console --stdout-log 259 careful" /dev/null | tr -d '\r' | tail -n1)
expect_eq "$tty" "cmd_output.cpp:120 ${ESC}[0m${ESC}[1m${ESC}[33mcareful${ESC}[0m" "medium event, terminal"
# Engineering-only debug level v: no colour besides the two resets.
tty=$(script -qc "\"$TT\" output console --stdout-log --eo --scope 2 0 note" /dev/null | tr -d '\r' | tail -n1)
expect_eq "$tty" "cmd_output.cpp:120 ${ESC}[0mnote${ESC}[0m" "debug line, terminal"

# A fire-once error (31040, a variant of 31000) is emphasised the first time only in its session.
out=$("$TT" output console --stdout-log --repeat 2 31040 1 2 | tail -n2)
expect_eq "$out" "$(printf 'Error: %s\n%s' "cmd_output.cpp:120 The server's certificate was rejected (network store 1, URL type 2)" \
  "cmd_output.cpp:120 The server's certificate was rejected (network store 1, URL type 2)")" "fire-once"
echo ok
