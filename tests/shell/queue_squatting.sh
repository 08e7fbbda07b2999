# Queue names taken by another local user while no reader runs: a sender
# running as root (test-tool's forwarding module, and the engine reporting
# to the daemon) sends nothing to a queue that user made, saying so once per
# sender; a receiver starting on the name makes a queue of its own in its
# place, which that user cannot open.
. "$(dirname "$0")/lib.sh"
private_queues
need_other_user

Q=tovri_service_queue
UTT=$(user_tt)
other_count() { as_other_user "$UTT" queue count $Q; }

# The other user holds the daemon's inbox name.
as_other_user "$UTT" queue hold $Q -t 0 --keep
expect_eq "$(stat -c %U /dev/shm/$Q)" nobody "the queue is the other user's"

out=$("$TT" queue send $Q KEvent path=/secret/plans.txt --repeat 3)
expect_eq "$(other_count)" 0 "nothing reaches the other user's queue"
expect_eq "$(grep -c "Send refused on queue /$Q : /dev/shm/$Q belongs to user $(id -u nobody)" <<<"$out")" 1 \
  "one warning for three messages: $out"

# The engine, as the daemon starts it (reporting over the queue).
mkdir -p "$WORK/m" && echo data >"$WORK/m/file"
export TOVRI_HOME=$WORK/home
status=0
"$BIN/TovriHarbor_Sync" --master "$WORK/m" --slave "$WORK/s" --initdir >"$WORK/engine.out" 2>&1 || status=$?
expect_eq "$status" 0 "the engine's run completes"
expect_eq "$(other_count)" 0 "the engine's reports do not reach the other user's queue"
expect --show "$WORK/engine.out" "the engine says so once" \
  test "$(grep -c "Send refused on queue /$Q" "$WORK/engine.out")" = 1

# A receiver takes the name back: its own queue, closed to the other user.
"$TT" queue recv $Q -n 1 -t 300 --ready "$WORK/ready" >"$WORK/got" &
RECV=$!
wait_until 120 test -e "$WORK/ready" || fail "receiver did not start"
expect_eq "$(stat -c '%U %a' /dev/shm/$Q)" "root 660" "the receiver's own queue"
expect "the other user cannot open it" ! other_count
"$TT" queue send $Q Hello n=1 >/dev/null
wait "$RECV" || fail "receiver got nothing"
expect "the message arrives" grep -q '^Hello' "$WORK/got"
echo ok
