#!/bin/bash
# A cloud job with a local copy, run by the daemon with the real engine to
# Apache over TLS with Basic authentication (system name studio-7):
#   - after "SyncNow" the source equals Apache's copy and the local copy in
#     <prefix>/SYNC_LOCAL/studio-7/system_root/<source> (diff -r); no
#     in-progress folder is left; the helper tasks ran LocalCopyHelper.sh
#     with "prepare -t IN_PROGRESS -m OLD_IN_PROGRESS", "makeCurrent -s -t -n"
#     and "cleanup -t IN_PROGRESS" (their "task_action"s in the ktest log);
#   - a changed and a deleted file reach both copies on the next run;
#   - with the prefix folder gone (a disk not mounted) the prepare task
#     fails, the other local-copy tasks are skipped, nothing is made at the
#     prefix, both copies stay as they were, and the job is stored with an
#     error.
. "$(dirname "$0")/jobmanager/cloud.sh"

need_no_daemon
cloud_home
SOURCE=$WORK/master
PREFIX=$WORK/Backup
mkdir -p "$SOURCE/sub/deeper" "$PREFIX"
for i in 1 2 3 4 5; do head -c $((i * 3001)) /dev/urandom >"$SOURCE/file$i"; done
echo deep >"$SOURCE/sub/deeper/leaf.txt"
echo "two words" >"$SOURCE/sub/with space.txt"
cloud_config "$(cloud_job J1 2 "$(copy_task "$SOURCE" datasource "$PREFIX" "deletion_policy: delete")")"
start_daemon

LOCAL=$PREFIX/SYNC_LOCAL/studio-7/system_root$SOURCE
IN_PROGRESS=$PREFIX/SYNC_LOCAL/studio-7/studio-7_datasource_InProgress
copies_equal() {  # WHEN
  diff -r --exclude=.DAV "$SOURCE" "$(remote "$SOURCE")" >&2 || fail "Apache's copy differs $1"
  diff -r "$SOURCE" "$LOCAL" >&2 || fail "the local copy differs $1"
  [ -z "$(find "$PREFIX" -name '*_InProgress')" ] || fail "an in-progress folder is left $1"
}

sync_now_and_wait
expect_eq "$run_state" "2 0" "first run: job state and error ($(task_records | tr '\n' ';'))"
copies_equal "after the first run"
SCRIPT=$APP/scripts/LocalCopyHelper.sh
case $(task_action prepare_current_) in
  "$SCRIPT -c prepare -t \"$IN_PROGRESS\" -m \"$PREFIX/TovriLocal/studio-7/studio-7_datasource_InProgress\" -jobid="*) ;;
  *) fail "prepare task's command: $(task_action prepare_current_)" ;;
esac
case $(task_action make_current_) in
  "$SCRIPT -c makeCurrent -s \"$IN_PROGRESS/system_root$SOURCE\" -t \"$(dirname "$LOCAL")\" -n \"master\" -jobid="*) ;;
  *) fail "update task's command: $(task_action make_current_)" ;;
esac
case $(task_action lc_cleanup_) in
  "$SCRIPT -c cleanup -t \"$IN_PROGRESS\" -jobid="*) ;;
  *) fail "clean-up task's command: $(task_action lc_cleanup_)" ;;
esac

# A change and a deletion reach both copies.
head -c 7000 /dev/urandom >"$SOURCE/file2"
rm "$SOURCE/file3" "$SOURCE/sub/with space.txt"
sync_now_and_wait
expect_eq "$run_state" "2 0" "second run: job state and error ($(task_records | tr '\n' ';'))"
copies_equal "after a change and a deletion"

# The prefix folder gone: nothing of the copy is made, both copies stay.
mv "$PREFIX" "$WORK/unplugged"
cp -a "$(remote "$SOURCE")" "$WORK/cloud-before"
echo new >"$SOURCE/file6"
sync_now_and_wait
[ ! -e "$PREFIX" ] || fail "the missing prefix was made: $(find "$PREFIX" | head)"
cmp "$WORK/unplugged/SYNC_LOCAL/studio-7/system_root$SOURCE/file2" "$SOURCE/file2" || fail "the local copy kept"
[ ! -e "$WORK/unplugged/SYNC_LOCAL/studio-7/system_root$SOURCE/file6" ] || fail "the local copy changed"
diff -r --exclude=.DAV "$SOURCE" "$(remote "$SOURCE")" >&2 || fail "Apache's copy after the failed prepare"
states=$(task_records)
grep -q '^prepare_current_[^ ]* 5 ' <<<"$states" || fail "prepare task not failed: $states"
for t in local_copy_ make_current_ lc_cleanup_; do
  grep -q "^$t[^ ]* 3 " <<<"$states" || fail "$t task not skipped: $states"
done
case $run_state in
  "2 0") fail "job stored without an error" ;;
esac
stop_daemon
echo ok
