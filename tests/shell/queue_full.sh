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

"$TT" queue hold $Q -t 60 --ready "$WORK/ready" &
HOLD=$!
for _ in $(seq 100); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
[ -e "$WORK/ready" ] || fail "queue not created"
"$TT" queue send $Q Fill --repeat 1000
expect_eq "$("$TT" queue count $Q)" 1000 "messages in the full queue"

ms() { echo $(( $(date +%s%N) / 1000000 )); }
# What starting test-tool costs here (a busy machine takes a while): the
# sends' own waits are measured beyond it.
t0=$(ms); "$TT" queue count $Q >/dev/null; t1=$(ms)
start=$((t1 - t0))
t0=$(ms); "$TT" queue send $Q More; t1=$(ms)
full=$((t1 - t0 - start))
expect "send to a full queue gives up after about a second (took $full ms)" \
  test "$full" -ge 900 -a "$full" -lt 5000
expect_eq "$("$TT" queue count $Q)" 1000 "messages after the refused send"

t0=$(ms); "$TT" queue send tovri_missing_$$ Lost; t1=$(ms)
missing=$((t1 - t0 - start))
expect "send to a missing queue returns at once (took $missing ms)" test "$missing" -lt 800
echo ok
