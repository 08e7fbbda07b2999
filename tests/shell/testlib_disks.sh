#!/bin/bash
# The shell tests' disks that keep less than the test folder's: an exFAT
# volume (mount_exfat) folds the case of names and refuses hard links and
# extended attributes; bindfs with --chmod-deny --chown-deny refuses modes and
# owners, with --xattr-none extended attributes; and what a test mounted is
# gone after it, its loop device freed, even when the test fails.
. "$(dirname "$0")/lib.sh"
cd "$WORK"

# A test that mounts all three and leaves them mounted.
cat >inner.sh <<EOF
. "$SRC/tests/shell/lib.sh"
mount_exfat "\$WORK/ex" 16
mount_bindfs "\$WORK/under" "\$WORK/deny" --chmod-deny --chown-deny
mount_bindfs "\$WORK/under2" "\$WORK/plain" --xattr-none
echo "work=\$WORK"
losetup -j "\$WORK/.exfat-0.img" | cut -d: -f1 | sed 's/^/loop=/'
cd "\$WORK"
echo upper >ex/README; echo lower >ex/readme
echo "exfat names=\$(ls ex | tr '\n' ' ')data=\$(cat ex/README)"
ln ex/README ex/link 2>/dev/null && echo "exfat links"
setfattr -n user.k -v 1 ex/README 2>/dev/null && echo "exfat xattrs"
echo a >deny/a
chmod 0600 deny/a 2>/dev/null && echo "deny chmod"
chown 1234 deny/a 2>/dev/null && echo "deny chown"
echo b >plain/b
setfattr -n user.k -v 1 plain/b 2>/dev/null && echo "plain xattrs"
[ -z "\${FAIL_INSIDE:-}" ] || expect_eq 1 2 "a failed check inside"
true
EOF
status=0
bash inner.sh >inner.out 2>&1 || status=$?
[ "$status" != 77 ] || skip "$(grep -m1 SKIP inner.out)"
expect --show inner.out "the test mounting them passes" [ "$status" = 0 ]
inner_work=$(sed -n 's/^work=//p' inner.out)
loop=$(sed -n 's/^loop=//p' inner.out)
expect_eq "$(grep '^exfat names=' inner.out)" "exfat names=README data=lower" \
  "exFAT keeps one of two names that differ in case, with the later data"
expect --show inner.out "exFAT refuses hard links and extended attributes" ! grep -qx 'exfat links\|exfat xattrs' inner.out
expect --show inner.out "bindfs --chmod-deny --chown-deny refuses modes and owners" ! grep -qx 'deny chmod\|deny chown' inner.out
expect --show inner.out "bindfs --xattr-none refuses extended attributes" ! grep -qx 'plain xattrs' inner.out
gone() { [ -n "$1" ] && [ ! -e "$1" ] && ! grep -qF "$1" /proc/self/mountinfo; }
expect "its folder is gone, nothing mounted left below it" gone "$inner_work"
expect "its loop device ($loop) is freed" wait_until 120 eval '[ -n "$loop" ] && ! losetup -l -n -O NAME | grep -qx "$loop"'

# A test whose check fails still unmounts.
status=0
FAIL_INSIDE=1 bash inner.sh >inner2.out 2>&1 || status=$?
expect_eq "$status" 1 "a failed check inside fails the test"
expect "after a failed check, nothing of it stays mounted" gone "$(sed -n 's/^work=//p' inner2.out)"
