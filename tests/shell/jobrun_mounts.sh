# "map" and "unmap" tasks through test-tool jobrun with recording mount and
# unmount programs:
#   - the programs get "-t TYPE" (only with a type), "--", then the operands;
#   - two map tasks of one job on one target mount once and, with one unmap
#     task after them and the job's end, unmount once;
#   - the task mapped last is the one an unmap task releases;
#   - a source beginning with "-" or a relative target is refused without
#     running anything (FAILED, mount failure event);
#   - a mount program exiting 32 fails the task with exit status 32;
#   - a share URL's password never shows in the mount notice (how the
#     program gets it: jobrun_mount_credentials.sh);
#   - a task's share parameters ("subj_map") that lie on a share the run
#     mounted are handed over on its mount point, until it is released.
. "$(dirname "$0")/lib.sh"

use_app_dir
export MOUNT_LOG=$WORK/mounts.log
ln -s "$SRC/tests/shell/jobrun/record_mount.sh" "$WORK/mount"
ln -s "$SRC/tests/shell/jobrun/record_mount.sh" "$WORK/umount"
run() { "$TT" jobrun --set mount_program="$WORK/mount" --set unmount_program="$WORK/umount" "$@"; }

got=$(run "m1 map -- x --host=srv:/export --target=/mnt/tx --fs=nfs" \
          "m2 map -- x --host=srv:/export --target=/mnt/tx" \
          "u1 unmap -- x")
expect_eq "$(cat "$MOUNT_LOG")" "mount|-t|nfs|--|srv:/export|/mnt/tx
umount|--|/mnt/tx" "programs run for two maps of one target"
expect_eq "$(grep -c '^EVENT 212 Mounted target /mnt/tx for remote path srv:/export$' <<<"$got")" 2 "mount notices"
grep -q '^TaskState .* state=2 .*task_hashid=u1 ' <<<"$got" || fail "unmap task not COMPLETED"

# Drives A then B, one unmap task: B goes first, A at the job's end.
: > "$MOUNT_LOG"
run "a map -- x --host=h:/a --target=/mnt/ta" "b map -- x --host=h:/b --target=/mnt/tb" "u unmap -- x" >/dev/null
expect_eq "$(grep '^umount' "$MOUNT_LOG")" "umount|--|/mnt/tb
umount|--|/mnt/ta" "release order"

# Operands that could act as options, and a failing program.
: > "$MOUNT_LOG"
got=$(run "r1 map -- x --host=-oremount --target=/mnt/tx" "r2 map -- x --host=h:/a --target=mnt/rel")
[ -s "$MOUNT_LOG" ] && fail "refused operands reached a program: $(cat "$MOUNT_LOG")"
for id in r1 r2; do
  grep -q "^TaskState error=1 .* state=5 .*task_hashid=$id " <<<"$got" || fail "$id not FAILED: $got"
done
expect_eq "$(grep -c '^EVENT 257[0-9]* local 22 ' <<<"$got")" 2 "refusal events"

got=$(MOUNT_CODE=32 run "f map -- x --host=h:/a --target=/mnt/tf")
grep -q '^TaskState error=1 .* state=5 .*task_hashid=f ' <<<"$got" || fail "failed mount not FAILED"
grep -q '^EVENT 257[0-9]* local 32 $' <<<"$got" || fail "exit status 32 event: $got"
grep -q '^EVENT 212' <<<"$got" && fail "mount notice for a failed mount"
expect_eq "$(grep -c '^umount' "$MOUNT_LOG")" 0 "unmounts after a failed mount"

# A share named by a URL with a password: the program gets it, reports don't.
got=$(run "w map -- x --host=https://u:Hidden77@srv/share --target=/mnt/tw")
grep -qx 'EVENT 212 Mounted target /mnt/tw for remote path https://u:XXX@srv/share' <<<"$got" || fail "masked share: $got"
grep -q Hidden77 <<<"$got" && fail "share password in the output"

# Share parameters: mapped onto the mount point while the share is mounted.
got=$(run "m map -- x --host=srv:/export --target=/mnt/tx --fs=nfs" \
          "s exe param=line subj_map=master subj_map=slave -- /bin/true --master=srv:/export/a/.snapshot/n1 --slave=srv:/exportx --other=srv:/export" \
          "u unmap -- x" \
          "t exe param=line subj_map=master -- /bin/true --master=srv:/export")
action() { sed -n "s/^TaskState .*task_action=\(.*\) task_hashid=$1 .*/\1/p" <<<"$got" | head -n1; }
case $(action s) in
  *'--master="/mnt/tx/a/.snapshot/n1"'*'--slave=srv:/exportx'*'--other=srv:/export'*) ;;
  *) fail "share parameters of s: $(action s)" ;;
esac
case $(action t) in
  *'--master=srv:/export'*) ;;
  *) fail "after the unmap the share stays as named: $(action t)" ;;
esac
echo ok
