# A send to a full queue gives up after about a second; to a missing queue it
# returns at once.
. "$(dirname "$0")/lib.sh"

Q=tovri_full_$$
cleanup() {
  [ -n "${HOLD:-}" ] && kill "$HOLD" 2>/dev/null && wait "$HOLD" 2>/dev/null || true
  rm -f "/dev/shm/$Q"
  rm -rf "$WORK"
}
trap cleanup EXIT

"$TT" queue hold $Q -t 600 --ready "$WORK/ready" &
HOLD=$!
wait_until 120 test -e "$WORK/ready" || fail "queue not created"
"$TT" queue send $Q Fill --repeat 1000
expect_eq "$("$TT" queue count $Q)" 1000 "messages in the full queue"

# The sends' own time, measured inside test-tool: starting a program can take
# longer than these bounds on a busy machine. The full queue's send waits its
# second, and then gives up (the upper bound only tells giving up from
# blocking).
full=$("$TT" queue send $Q More --took)
expect "send to a full queue gives up after about a second (took $full ms)" \
  test "$full" -ge 900 -a "$full" -lt 60000
expect_eq "$("$TT" queue count $Q)" 1000 "messages after the refused send"

missing=$("$TT" queue send tovri_missing_$$ Lost --took)
expect "send to a missing queue returns at once (took $missing ms)" test "$missing" -lt 800
echo ok
