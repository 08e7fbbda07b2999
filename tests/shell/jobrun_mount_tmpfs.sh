# "map" and "unmap" tasks with the system's own mount programs on a real
# tmpfs (root only, where mounting is allowed): two map tasks on one target
# leave one mount while the job runs, and the unmap task plus the job's end
# leave none (findmnt).
. "$(dirname "$0")/lib.sh"

[ "$(id -u)" = 0 ] || skip "mounting needs root"
command -v findmnt >/dev/null || skip "findmnt is missing"
mkdir -p "$WORK/probe"
mount -t tmpfs -- tmpfs "$WORK/probe" 2>/dev/null || skip "this machine does not allow mounting"
umount -- "$WORK/probe"
use_app_dir

export FINDMNT_TARGET=$WORK/mnt FINDMNT_OUT=$WORK/during
mkdir -p "$FINDMNT_TARGET"
trap 'umount -- "$FINDMNT_TARGET" 2>/dev/null || true; rm -rf "$WORK"' EXIT
got=$("$TT" jobrun "m1 map -- x --host=tmpfs --target=$FINDMNT_TARGET --fs=tmpfs" \
                   "m2 map -- x --host=tmpfs --target=$FINDMNT_TARGET --fs=tmpfs" \
                   "look exe param=line -- $SRC/tests/shell/jobrun/findmnt_count.sh" \
                   "u1 unmap -- x")
expect_eq "$(cat "$FINDMNT_OUT")" " 1 tmpfs" "mounts while the job ran"
for id in m1 m2 u1; do
  grep -q "^TaskState error=0 .* state=2 .*task_hashid=$id " <<<"$got" || fail "$id not COMPLETED: $got"
done
expect_eq "$(findmnt -n --mountpoint "$FINDMNT_TARGET" | wc -l)" 0 "mounts after the job"
grep -q '^EVENT 184' <<<"$got" && fail "unmount failure reported: $got"
echo ok
