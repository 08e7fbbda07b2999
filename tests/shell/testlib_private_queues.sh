#!/bin/bash
# The shell tests' private queues: a test that calls private_queues runs
# whole in namespaces of its own while a process named TovriHarbor runs on
# the machine: it sees neither that process (need_no_daemon does not skip)
# nor the machine's /dev/shm, leaves nothing in it, its failed checks still
# fail it, and what it leaves running ends with it.
#
# The "machine" here is one of the test's own (process and mount namespaces
# with a /dev/shm of their own, where the stand-in daemon runs and the marks
# are made), so that neither the stand-in nor a file of the test reaches
# the real machine, where another suite's tests could see them.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "private namespaces are made as root"
unshare --mount --pid --fork --mount-proc true 2>/dev/null || skip "no mount and process namespaces here"

MARK=tovri_testlib_$$_$RANDOM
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
# The test's machine: the stand-in daemon, a mark in its /dev/shm, the test
# inside (its status in RESULT.status), then what it left there and running.
cat >"$WORK/machine.sh" <<EOF
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm || exit 1
(exec -a TovriHarbor sleep 300) &
touch /dev/shm/$MARK.outside
status=0
bash "$WORK/inner.sh" >"\$1.out" 2>&1 || status=\$?
echo "\$status" >"\$1.status"
[ -e /dev/shm/$MARK.inside ] && echo left >"\$1.shm"
# (each try reads the process table afresh)
for i in \$(seq 2400); do pgrep -x -f "$MARK 120" >/dev/null || exit 0; sleep 0.05; done
echo running >"\$1.procs"
EOF
on_test_machine() {  # RESULT: runs the test inside on the test's machine
  unshare --mount --pid --fork --kill-child --mount-proc bash "$WORK/machine.sh" "$1" ||
    fail "the test's machine did not run: $(cat "$1.out" 2>/dev/null)"
}

on_test_machine "$WORK/pass"
expect --show "$WORK/pass.out" "the test passes beside another daemon" test "$(cat "$WORK/pass.status")" = 0
expect --show "$WORK/pass.out" "private queues" grep -qx 'queues=private' "$WORK/pass.out"
expect --show "$WORK/pass.out" "no daemon seen inside" grep -qx 'daemons=0' "$WORK/pass.out"
expect --show "$WORK/pass.out" "the machine's /dev/shm unseen" ! grep -q "sees the machine" "$WORK/pass.out"
expect "nothing left in the machine's /dev/shm" test ! -e "$WORK/pass.shm"
expect "what the test left running ended with it" test ! -e "$WORK/pass.procs"

FAIL_INSIDE=yes on_test_machine "$WORK/fail"
expect_eq "$(cat "$WORK/fail.status")" 1 "a failed check inside fails the test"
expect "the real machine's /dev/shm holds no mark of the test" eval '! ls /dev/shm | grep -q "^$MARK"'
