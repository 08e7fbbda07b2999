# The sync engine's output handler "zadazav" in a process with the log
# module: with debug level v on, each standard-error line of the child is
# logged as "Zadazav stderr (<line>)" under "ZadazavHandler" and standard
# output is not; with the levels off nothing is logged.
. "$(dirname "$0")/lib.sh"

use_app_dir
CHILD='echo "out line"; printf "err\r\n\n" >&2; echo "https://user:secret@host/x" >&2'

handler_lines() {  # the handler's log lines: code, engineering flag, text
  awk -F'\t' '$4 == "ZadazavHandler" {print $2 "|" $9 "|" $10}' "$1"
}

expect_eq "$("$TT" kpawn --handler zadazav --logdir "$WORK/on" --debug v -- sh -c "$CHILD")" "QUIESCED" "output"
LOG=$WORK/on/Logs/raw-$TODAY.log
got=$(handler_lines "$LOG")
expect_eq "$(sed -n 1,2p <<<"$got")" "0|1|Zadazav stderr (err)
0|1|Zadazav stderr ()" "standard-error lines"
expect_eq "$(wc -l <<<"$got")" "3" "one line per standard-error line"
! grep -q "out line" "$LOG" || fail "standard output was logged"
! grep -q "secret" "$LOG" || fail "a password in a child's line reached the log: $(grep secret "$LOG")"

"$TT" kpawn --handler zadazav --logdir "$WORK/off" --debug off -- sh -c "$CHILD" >/dev/null
expect_eq "$(handler_lines "$WORK/off/Logs/raw-$TODAY.log")" "" "level v off"
echo ok
