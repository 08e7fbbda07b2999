#!/bin/bash
# Extended attributes outside the user namespace (a file capability, trusted
# attributes, POSIX ACLs) are not carried by --enable_xattr, and every run
# says so in one notice line with the counts, to a stock Apache and to a
# local folder alike; the user attributes beside them are carried and
# restored (getfattr), and what was left out is not made up on the restore.
# Without --enable_xattr no attribute is read and nothing is said.  A user
# attribute whose name cannot be a WebDAV property is left out with a
# warning, which ends the run with 11.  Setting trusted.* and security.*
# attributes takes root.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
command -v setfattr >/dev/null && command -v getfattr >/dev/null || skip "no setfattr/getfattr (attr)"
[ "$(id -u)" -eq 0 ] || skip "setting trusted.* and security.* attributes takes root"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN

touch "$WORK/probe"
for a in user.probe trusted.probe security.probe; do
  setfattr -n "$a" -v 1 "$WORK/probe" 2>/dev/null || skip "the file system of $WORK refuses $a attributes"
done

start_dav_apache
TREE=$WORK/tree
mkdir -p "$TREE/shared"
echo ping >"$TREE/tool"
echo x >"$TREE/secret"
echo y >"$TREE/plain"
# version 2 capability: cap_net_raw permitted and effective
setfattr -n security.capability -v 0x0100000200200000000000000000000000000000 "$TREE/tool"
setfattr -n user.kept -v "tool's" "$TREE/tool"
setfattr -n trusted.one -v 1 "$TREE/secret"
setfattr -n trusted.two -v 2 "$TREE/secret"
# user_obj rw, user 1000 r, group_obj r, mask r, other r; and a default ACL
setfattr -n system.posix_acl_access \
  -v 0x0200000001000600ffffffff02000400e803000004000400ffffffff10000400ffffffff20000400ffffffff "$TREE/plain"
setfattr -n system.posix_acl_default -v 0x0200000001000700ffffffff04000500ffffffff20000500ffffffff "$TREE/shared"
setfattr -n user.kept -v "a folder's" "$TREE/shared"
LINE="Extended attributes not carried: 5 on 4 items (2 POSIX ACL, 1 security.*, 2 trusted.*, 0 other);"

# sync NAME ARGS...: one run, its output in $WORK/NAME.out; a failed run fails the test.
sync() {
  local name=$1
  shift
  timeout 600 "$SYNC" --disable_ipc "$@" >"$WORK/$name.out" 2>&1 || fail "run $name: $(tail -20 "$WORK/$name.out")"
}
said() { grep -c "Extended attributes not carried" "$WORK/$1.out" || true; }
others() {  # DIR: the attributes below DIR outside the user namespace
  (cd "$1" && find . -mindepth 1 -print0 | xargs -0 getfattr -h -d -m - 2>/dev/null | grep -v '^user\.' | grep '=') || true
}

for run in first second; do
  sync "$run" -m "$TREE/" -s "${DAV_URL}dst/" --enable_xattr
  expect_eq "$(said "$run")" 1 "$run run says once what it left out"
  expect --show "$WORK/$run.out" "$run run counts what it left out" grep -qF "$LINE" "$WORK/$run.out"
done
sync local -m "$TREE/" -s "$WORK/copy/" --enable_xattr --initdir
expect --show "$WORK/local.out" "a local run says the same" grep -qF "$LINE" "$WORK/local.out"
sync plain -m "$TREE/" -s "${DAV_URL}plain/"
expect_eq "$(said plain)" 0 "without --enable_xattr nothing is said"

mkdir "$WORK/restore"
sync restore -m "${DAV_URL}dst/" -s "$WORK/restore/" --enable_xattr
user_xattrs "$TREE" >"$WORK/want"
expect_eq "$(wc -l <"$WORK/want")" 2 "the tree's user attributes"
expect_eq "$(user_xattrs "$WORK/restore")" "$(cat "$WORK/want")" "user attributes restored (getfattr)"
expect_eq "$(user_xattrs "$WORK/copy")" "$(cat "$WORK/want")" "user attributes copied locally (getfattr)"
expect_eq "$(others "$WORK/restore")" "" "nothing outside the user namespace on the restore"
expect_eq "$(said restore)" 0 "a restore from the server has nothing to say"

# A user attribute whose name no WebDAV property may have is left out with a
# warning, and the run ends with warnings; the rest is backed up.
mkdir "$WORK/odd"
echo odd >"$WORK/odd/f"
setfattr -n user.1st -v one "$WORK/odd/f"
setfattr -n user.fine -v two "$WORK/odd/f"
status=0
timeout 600 "$SYNC" --disable_ipc -m "$WORK/odd/" -s "${DAV_URL}odd/" --enable_xattr --initdir >"$WORK/odd.out" 2>&1 ||
  status=$?
expect_eq "$status" 11 "a user attribute the server cannot hold: the run ends with warnings: $(tail -3 "$WORK/odd.out")"
expect --show "$WORK/odd.out" "the warning names it" \
  grep -qE '^Warning: .*Metadata "1st" of .* not stored: not a valid WebDAV property' "$WORK/odd.out"
expect_eq "$(curl -sf "${DAV_URL}odd/f")" odd "the file is backed up"
echo done
