#!/bin/bash
# A cloud NetApp job run by the daemon with the real engine to Apache over
# TLS with Basic authentication, against stand-ins of the appliance's helper
# ($APP/KNetAppConfig) and of the NFS mount programs (the settings
# "mount_program" and "unmount_program"); the appliance's share filer1:/vol/a
# is the folder $STANDIN_DIR/exports/filer1/vol/a (tests/shell/standins):
#   - the tasks run in the order server check, share check, snapshot, map,
#     sync, unmap, unsnapshot; the mount program gets "-t nfs -- filer1:/vol/a
#     MOUNT"; the sync's master is MOUNT/.snapshot/TovriSnap_ann (the job's
#     user); a file added to the live share after the snapshot does not reach
#     Apache, whose copy (filer1/vol/a) equals the snapshot (diff -r) and has
#     no ".snapshot"; afterwards the snapshot is gone and MOUNT is an empty
#     folder again;
#   - the snapshot failing (exit 1): the live share is synced, the
#     unsnapshot is skipped and the job is stored with an error;
#   - a file that others may write: the job's only NetApp task is its failed
#     validation, whose failure (270082) is in the log;
#   - the appliance's password is in no ktest log, raw log (every debug line
#     on), file under the test home, Apache's log or stand-in record.
. "$(dirname "$0")/jobmanager/cloud.sh"

need_no_daemon
cloud_home
STANDINS=$SRC/tests/shell/standins
export STANDIN_DIR=$WORK/standin
SHARE=$STANDIN_DIR/exports/filer1/vol/a
MOUNT=$WORK/mnt/a
SNAPSHOT=$SHARE/.snapshot/TovriSnap_ann
NETAPP_PASS=Filer-Pw-7309
mkdir -p "$SHARE/sub/deeper" "$MOUNT"
ln -s "$STANDINS/knetappconfig.py" "$APP/KNetAppConfig"
for i in 1 2 3; do head -c $((i * 2999)) /dev/urandom >"$SHARE/file$i"; done
echo deep >"$SHARE/sub/deeper/leaf.txt"
echo "two words" >"$SHARE/sub/with space.txt"

CONF=$WORK/netapp.conf
cat >"$CONF" <<EOF
# the studio's appliance
server: filer1
user: admin
pass: $NETAPP_PASS
sources:
path: /vol/a
mount: $MOUNT
user: backup
pass: $NETAPP_PASS
EOF
chmod 0600 "$CONF"

# The job J1 of user "ann" with the NetApp task node, the stand-in mount
# programs in the group "Config", and every debug line on (group "Debug").
netapp_config() {
  cloud_config "$(cloud_job J1 2 "    - node_id: N1
      node_type: tasks
      task_type: netapp
      system_netapp_path: $CONF
      cache_location: $WORK/cache")"
  cat >>"$TOVRI_HOME/Config.yaml" <<EOF
mount_program: $STANDINS/nfs_mount.sh
unmount_program: $STANDINS/nfs_umount.sh
EOF
  echo "debug_default: debug_vvv" >"$TOVRI_HOME/Debug.yaml"
}

# The hash ids of the tasks in the order they were reported in progress.
started() {
  ktest | awk '
    function flush() { if (name == "TaskState" && state == "1" && hash != "") print hash }
    /^1.0$/ { flush(); name = ""; state = ""; hash = ""; getline name; next }
    /^state=/ { state = substr($0, 7) }
    /^task_hashid=/ { hash = substr($0, 13) }
    END { flush() }'
}
# The roles of the started NetApp tasks, in order, from their hash ids.
roles() {
  started | sed -n 's/^sanity_check.*/server/p; s/^verify_sharename_.*/share/p; s/^snapshot_.*/snapshot/p;
    s/^N1_map_.*/map/p; s/^13_.*/sync/p; s/^N1_unmap_.*/unmap/p; s/^unsnapshot_.*/unsnapshot/p' | tr '\n' ' '
}
argv_of() { tr '\0' '\n' <"$STANDIN_DIR/$1.argv"; }

netapp_config
start_daemon

# First run: while the mount program waits, a file joins the live share
# (after the snapshot); while the unsnapshot waits, the snapshot is compared
# with Apache's copy.
touch "$STANDIN_DIR/mount.hang" "$STANDIN_DIR/unsnapshot.hang"
before=$(last_run)
sync_now
wait_until 120 test -e "$STANDIN_DIR/mount.1.argv" || fail "no mount: $(daemon_trace)"
echo late >"$SHARE/late.txt"
rm "$STANDIN_DIR/mount.hang"
wait_until 240 test -e "$STANDIN_DIR/unsnapshot.hang" -a -e "$STANDIN_DIR/KNetAppConfig.4.argv" ||
  fail "no unsnapshot: $(daemon_trace)"
COPY=$(remote /filer1/vol/a)
expect --show "$WORK/diff.out" "Apache's copy equals the snapshot" \
  sh -c 'diff -r --exclude=.DAV "$1" "$2" >"$3" 2>&1' - "$SNAPSHOT" "$COPY" "$WORK/diff.out"
expect "no .snapshot in Apache's copy" test ! -e "$COPY/.snapshot"
expect "the file added after the snapshot is not copied" test ! -e "$COPY/late.txt"
rm "$STANDIN_DIR/unsnapshot.hang"
await_run J1 "$before"
expect_eq "$run_state" "2 0" "first run: job state and error ($(task_records | tr '\n' ';'))"
expect_eq "$(roles)" "server share snapshot map sync unmap unsnapshot " "first run: task order"
expect_eq "$(argv_of mount.1 | tail -n +2 | tr '\n' ' ')" "-t nfs -- filer1:/vol/a $MOUNT " "mount program's arguments"
expect_eq "$(argv_of umount.1 | tail -n +2 | tr '\n' ' ')" "-- $MOUNT " "unmount program's arguments"
expect_eq "$(argv_of KNetAppConfig.1 | sed -n 1,5p | tr '\n' ' ')" \
  "$APP/KNetAppConfig --command sanity_check --config_file $CONF " "server check's arguments"
expect_eq "$(argv_of KNetAppConfig.3 | sed -n 1,9p | tr '\n' ' ')" \
  "$APP/KNetAppConfig --command snapshot --config_file $CONF --path /vol/a --snap_name TovriSnap_ann " \
  "snapshot's arguments"
case $(task_action 13_) in
  *"--master=\"$MOUNT/.snapshot/TovriSnap_ann\""*) ;;
  *) fail "the sync's master is not the snapshot: $(task_action 13_)" ;;
esac
expect "the snapshot is removed" test ! -e "$SNAPSHOT"
expect "the mount point is an empty folder again" sh -c '[ ! -L "$1" ] && [ -d "$1" ] && [ -z "$(ls -A "$1")" ]' - "$MOUNT"

# The snapshot fails: the live share is synced, the unsnapshot skipped.
echo 1 >"$STANDIN_DIR/snapshot.exit"
sync_now_and_wait
expect "a failed snapshot: the job has an error" test "$run_state" != "2 0"
states=$(task_records)
expect "a failed snapshot: snapshot FAILED" grep -q '^snapshot_[^ ]* 5 ' <<<"$states"
expect "a failed snapshot: unsnapshot SKIPPED" grep -q '^unsnapshot_[^ ]* 3 ' <<<"$states"
expect "a failed snapshot: sync COMPLETED" grep -q '^13_[^ ]* 2 ' <<<"$states"
expect "a failed snapshot: the live share is copied" cmp "$SHARE/late.txt" "$COPY/late.txt"
case $(task_action 13_) in
  *"--master=\"$MOUNT\""*) ;;
  *) fail "the sync's master is not the mount: $(task_action 13_)" ;;
esac
rm "$STANDIN_DIR/snapshot.exit"
stop_daemon

# A file that others may write: refused, the job has only its validation.
chmod 0666 "$CONF"
netapp_config
start_daemon
sync_now_and_wait
expect "a refused file: the job has an error" test "$run_state" != "2 0"
# The NetApp tasks of the run: its validation alone, failed.
netapp_tasks() { task_records | grep -E '^(Validate NetApp|sanity_check|verify_sharename_|snapshot_|13_|unsnapshot_)' || true; }
validation="Validate NetApp Config File_$(printf %s "$CONF" | md5sum | cut -c1-32) 5 2"
expect_eq "$(netapp_tasks)" "$validation" "a refused file: one failed task"
expect "a refused file: 270082 in the log" sh -c 'cat "$1"/Logs/raw-*.log | cut -f2 | grep -qx 270082' - "$TOVRI_HOME"
stop_daemon

expect "no appliance password under the test home" ! grep -rq "$NETAPP_PASS" "$TOVRI_HOME"
expect "no appliance password in Apache's files" ! grep -rq "$NETAPP_PASS" "$DAV_DIR"
expect "no appliance password in the stand-ins' records" ! grep -rq "$NETAPP_PASS" "$STANDIN_DIR"
expect "the logs were written" test -s "$(ls "$TOVRI_HOME"/Logs/raw-*.log | head -n1)"
echo ok
