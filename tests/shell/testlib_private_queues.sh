#!/bin/bash
# The shell tests' private queues: a test that calls private_queues runs
# whole in namespaces of its own while a process named TovriHarbor runs on
# the machine: it sees neither that process (need_no_daemon does not skip)
# nor the machine's /dev/shm, leaves nothing in it, its failed checks still
# fail it, and what it leaves running ends with it.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "private namespaces are made as root"
unshare --mount --pid --fork --mount-proc true 2>/dev/null || skip "no mount and process namespaces here"

# The stand-in daemon below is machine-wide: tests that use the machine's
# queues (where they cannot have their own) wait for this one.
exec 9>>/dev/shm/tovri_machine_queues.lock
flock 9
MARK=tovri_testlib_$$_$RANDOM
PIDS=()
trap 'kill "${PIDS[@]}" 2>/dev/null || true; rm -f "/dev/shm/$MARK.outside" "/dev/shm/$MARK.inside"' EXIT
(exec -a TovriHarbor sleep 120) &
PIDS+=($!)
touch "/dev/shm/$MARK.outside"

cat >"$WORK/inner.sh" <<EOF
. "$SRC/tests/shell/lib.sh"
need_no_daemon
echo "queues=\$TOVRI_TEST_QUEUES"
echo "daemons=\$("\$TT" procs TovriHarbor | head -1)"
[ -e /dev/shm/$MARK.outside ] && echo "sees the machine's /dev/shm"
touch /dev/shm/$MARK.inside
(exec -a $MARK sleep 120) &
expect_eq "\${FAIL_INSIDE:-no}" no "a check inside"
EOF
status=0
bash "$WORK/inner.sh" >"$WORK/inner.out" 2>&1 || status=$?
expect --show "$WORK/inner.out" "the test passes beside another daemon" test "$status" = 0
expect --show "$WORK/inner.out" "private queues" grep -qx 'queues=private' "$WORK/inner.out"
expect --show "$WORK/inner.out" "no daemon seen inside" grep -qx 'daemons=0' "$WORK/inner.out"
expect --show "$WORK/inner.out" "the machine's /dev/shm unseen" ! grep -q "sees the machine" "$WORK/inner.out"
expect "nothing left in the machine's /dev/shm" test ! -e "/dev/shm/$MARK.inside"
expect "what the test left running ended with it" wait_until 120 eval "! pgrep -x -f \"$MARK 120\" >/dev/null"

status=0
FAIL_INSIDE=yes bash "$WORK/inner.sh" >"$WORK/inner.out" 2>&1 || status=$?
expect_eq "$status" 1 "a failed check inside fails the test"
