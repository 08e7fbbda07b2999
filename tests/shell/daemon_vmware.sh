#!/bin/bash
# A cloud VMware backup run by the daemon with the real engine to Apache over
# TLS with Basic authentication, against stand-ins of the Java runtime that
# runs the VMware helper tool ("JavaHome"/bin/java, with the SDK libraries
# and the tool's jar as empty files) and of $APP/scripts/VmxHelper.sh
# (tests/shell/standins); the vSphere password holds "@:/ %+":
#   - the tasks start in the order snapshot, staging, disk sync, snapshot
#     removal, staging clean-up, Change Tracking; the helper decodes the
#     password to the original; the staging task writes web01.vmx into the
#     staging folder; the disk sync has no "--master", reads the snapshot's
#     disk and fails in the engine ("VDDK support not enabled"); removal,
#     clean-up and Change Tracking complete, and Apache holds the change
#     information below CHANGETRACK/VMWARE/vcsrv/vm-uuid-1; the disk's new
#     change id is not stored, the stored one reaches the snapshot as
#     "-changeid" "2000,0,52 aa/7";
#   - the snapshot failing (exit 1): it FAILED, its four dependants are
#     SKIPPED, Change Tracking runs, the job is stored with an error;
#   - a hanging snapshot: "job_stop" on tovri_test_input_queue ends the job,
#     the snapshot is CANCELLED and no stand-in process is left;
#   - "vmw_sinfo_request" on tovri_test_input_queue with an extra
#     "truststore": the helper gets the connection only (the escaped password
#     after "-vsphereupass"); 25 machines arrive as three
#     "vmw_sinfo_delivery";
#   - the vSphere password, plain or escaped, is in no ktest log, raw log
#     (every debug line on), file under the test home but the job file, or
#     Apache's files.
. "$(dirname "$0")/jobmanager/cloud.sh"

need_no_daemon
cloud_home
STANDINS=$SRC/tests/shell/standins
export STANDIN_DIR=$WORK/standin
JAVA_HOME=$WORK/java
SDK=$WORK/sdk
VPASS='Vs@:/ %+pw'
ESCAPED='Vs%40%3a%2f%20%25%2bpw'
mkdir -p "$STANDIN_DIR" "$JAVA_HOME/bin" "$SDK"
ln -s "$STANDINS/vmware_java.py" "$JAVA_HOME/bin/java"
ln -s "$STANDINS/VmxHelper.sh" "$APP/scripts/VmxHelper.sh"
: >"$SDK/vim25.jar"
: >"$SDK/wssamples.jar"
: >"$APP/TovriHarbor_Vstool.jar"
CACHE=$WORK/cache/TovriHarbor/cache/127
STAGE=$CACHE/vmxstage

# The snapshot's report of machine vm-uuid-1 with one disk (the helper
# prints its "Echo:" section itself).
cat >"$STANDIN_DIR/createsnap.out" <<'EOF'
VM:
  Uuid=vm-uuid-1
  Name=web01
  MORef=vm-42
  Datastore=ds1
  Datacenter=dc1
  Config path=[ds1] web01/web01.vmx
Disk:
  path=[ds1] web01/web01-000001.vmdk
  parent=[ds1] web01/web01.vmdk
  change id=52 aa/8
  device key=2000
  capacity bytes=1024
EOF
# The server listing of 25 machines and 3 datastores.
python3 - >"$STANDIN_DIR/listvms.out" <<'PY'
print("Server Properties:\n  API version=7.0.3\nVirtual Machines:")
for i in range(25):
    print(f"uuid=uuid-{i}\n  name=vm{i}\n  centername=dc1\n  hostname=esx1\n  poolname=pool\n  storename=ds1")
print("Datastores:\n  name=ds1\n  name=ds2\n  name=ds3")
PY

vmware_config() {
  cloud_config "$(cloud_job J1 2 "    - node_id: V1
      node_type: tasks
      task_type: vmware_sync
      host: \"$HOST\"
      cache_location: $WORK/cache
      child:
        - node_id: vm
          node_type: vmware_sync
          vm_uuid: vm-uuid-1
          vspherehost: vcsrv
          vsphereuname: admin
          vsphereupass: \"$VPASS\"")"
  cat >>"$TOVRI_HOME/Config.yaml" <<EOF
JavaHome: $JAVA_HOME
VMwareLibraries: $SDK
EOF
  echo "debug_default: debug_vvv" >"$TOVRI_HOME/Debug.yaml"
}
# The disk's change id of an earlier run.
cat >"$TOVRI_HOME/VMwareDisks_VMwareDisk.yaml" <<'EOF'
- node_id: vmdisk_vm-uuid-1_2000
  node_type: VMwareDisk
  vm_uuid: vm-uuid-1
  vm_name: web01
  snap_name: Tovri_snapshot
  disk_key: "2000"
  change_id: 52 aa/7
EOF
chmod 0600 "$TOVRI_HOME/VMwareDisks_VMwareDisk.yaml"

# The hash ids of the tasks in the order they were reported in progress.
started() {
  ktest | awk '
    function flush() { if (name == "TaskState" && state == "1" && hash != "") print hash }
    /^1.0$/ { flush(); name = ""; state = ""; hash = ""; getline name; next }
    /^state=/ { state = substr($0, 7) }
    /^task_hashid=/ { hash = substr($0, 13) }
    END { flush() }'
}
# The roles of the started tasks, in order, from their hash ids.
roles() {
  started | sed -n 's/^Snapshot vm-uuid-1_.*/snapshot/p; s/^Configuration vm-uuid-1_.*/staging/p; s/^20_.*/sync/p;
    s/^Remove snapshot vm-uuid-1_.*/removal/p; s/^Configuration clean vm-uuid-1_.*/clean/p; s/^_.*/tracking/p' |
    tr '\n' ' '
}
# STATE of the last run's task whose hash id begins with PREFIX (of each
# such task, should there be several).
state_of() { task_records | awk -v p="$1" 'index($0, p) == 1 { s = s (s == "" ? "" : " ") $(NF - 1) } END { print s }'; }
argv_of() { tr '\0' '\n' <"$STANDIN_DIR/$1.argv"; }
# The value behind NAME in the vector of the stand-in call.
arg_after() { argv_of "$1" | grep -A1 -x -- "$2" | sed -n 2p; }
stored_change_ids() {
  python3 - "$TOVRI_HOME/VMwareDisks_VMwareDisk.yaml" <<'PY'
import sys, yaml
print(" ".join(str(n["change_id"]) for n in yaml.safe_load(open(sys.argv[1])) or []))
PY
}

vmware_config
start_daemon

# ---- a run: the clean-up waits while the staging folder is looked at ----
touch "$STANDIN_DIR/clean.hang"
before=$(last_run)
sync_now
wait_until 240 test -e "$STANDIN_DIR/VmxHelper.2.argv" || fail "no clean-up: $(daemon_trace)"
expect_eq "$(ls "$STAGE" 2>&1)" web01.vmx "the staging folder holds web01.vmx"
rm "$STANDIN_DIR/clean.hang"
await_run J1 "$before"
expect_eq "$(roles)" "snapshot staging sync removal clean tracking " "task order"
expect "the job has an error (the disk sync failed)" test "$run_state" != "2 0"
expect_eq "$(state_of 'Snapshot vm-uuid-1_') $(state_of 20_) $(state_of 'Remove snapshot') $(state_of 'Configuration clean') $(state_of _)" \
  "2 5 2 2 2" "snapshot, sync, removal, clean-up, Change Tracking: states ($(task_records | tr '\n' ';'))"
expect_eq "$(tr '\0' '\n' <"$STANDIN_DIR/java.1.decoded" | sed -n 's/^vsphereupass=//p')" "$VPASS" \
  "the helper decodes the vSphere password"
expect_eq "$(arg_after java.1 -vsphereupass)" "$ESCAPED" "the snapshot gets the escaped password"
expect_eq "$(arg_after java.1 -changeid)" "2000,0,52 aa/7" "the stored change id reaches the snapshot"
expect_eq "$(argv_of VmxHelper.1 | sed -n '2,7p;9p' | tr '\n' ' ')" \
  "--operation prep --stage $STAGE --srcbase https://admin:$ESCAPED@vcsrv/ web01.vmx " "the staging task's arguments"
action=$(task_action 20_)
expect --show <(printf '%s\n' "$action") "the disk sync has no --master" ! grep -q -- '--master=' <<<"$action"
expect --show <(printf '%s\n' "$action") "the disk sync reads the snapshot's disk" \
  grep -qF -- '--multi_rawmaster="vcsrv/vm-uuid-1/ds1/web01.vmdk"' <<<"$action"
expect "the engine has no vmdk back end" sh -c 'cat "$1"/Logs/*.log | grep -q "VDDK support not enabled"' - "$TOVRI_HOME"
CHANGES=$(remote /CHANGETRACK/VMWARE/vcsrv/vm-uuid-1)
expect_eq "$(cat "$CHANGES/changes.txt" 2>&1)" "changes of vm-uuid-1" "Apache holds the change information"
expect_eq "$(stored_change_ids)" "52 aa/7" "the new change id is not stored"

# ---- the snapshot fails ----
echo 1 >"$STANDIN_DIR/createsnap.exit"
sync_now_and_wait
expect "a failed snapshot: the job has an error" test "$run_state" != "2 0"
expect_eq "$(state_of 'Snapshot vm-uuid-1_') $(state_of 'Configuration vm-uuid-1_') $(state_of 20_) $(state_of 'Remove snapshot') $(state_of 'Configuration clean') $(state_of _)" \
  "5 3 3 3 3 2" "a failed snapshot: FAILED, four SKIPPED, Change Tracking completed"
rm "$STANDIN_DIR/createsnap.exit"

# ---- the snapshot hangs, the job is stopped ----
touch "$STANDIN_DIR/createsnap.hang"
calls=$(ls "$STANDIN_DIR"/java.*.argv | wc -l)
before=$(last_run)
sync_now
wait_until 120 test -e "$STANDIN_DIR/java.$((calls + 1)).argv" || fail "no snapshot: $(daemon_trace)"
"$TT" queue send tovri_test_input_queue job_stop
await_run J1 "$before"
expect_eq "$(state_of 'Snapshot vm-uuid-1_')" 4 "a stopped job: the snapshot CANCELLED"
# The stand-in runs as "python3 JAVA_HOME/bin/java ...".
ps -eo pid=,args= | awk -v j="$JAVA_HOME/bin/java" '$2 ~ /python3$/ && $3 == j' >"$WORK/left"
expect --show "$WORK/left" "a stopped job: no stand-in process left" test ! -s "$WORK/left"
rm "$STANDIN_DIR/createsnap.hang"

# ---- the server listing ----
calls=$(ls "$STANDIN_DIR"/java.*.argv | wc -l)
"$TT" queue send tovri_test_input_queue vmw_sinfo_request vspherehost=vcsrv vsphereuname=admin \
  "vsphereupass=$VPASS" truststore=/evil
wait_until 120 eval '[ "$(ktest | ktest_names | grep -cx vmw_sinfo_delivery)" -ge 3 ]' ||
  fail "no server listing: $(daemon_trace)"
listing=java.$((calls + 1))
# (the job runner's own pieces follow)
expect_eq "$(argv_of "$listing" | sed -n '6,19p' | tr '\n' ' ')" \
  "hello listvms liststores -verbose -configdir / -vspherehost vcsrv -vsphereuname admin -vsphereupass $ESCAPED -urlencoded vsphereuname,vsphereupass " \
  "the listing's arguments: the connection only"
expect "the request's truststore is not passed" ! grep -q evil "$STANDIN_DIR/$listing.argv"
sleep 2
expect_eq "$(ktest | ktest_names | grep -cx vmw_sinfo_delivery)" 3 "25 machines: three deliveries"
stop_daemon

expect "no vSphere password in the ktest and raw logs" \
  sh -c '! cat "$1"/Logs/*.log | grep -qF -e "$2" -e "$3"' - "$TOVRI_HOME" "$VPASS" "$ESCAPED"
expect "no vSphere password in a file under the test home but the job file" \
  sh -c '! grep -rlF -e "$2" -e "$3" "$1" | grep -v "/Config_job.yaml$" | grep -q .' - "$TOVRI_HOME" "$VPASS" "$ESCAPED"
expect "no vSphere password in Apache's files" ! grep -rqF -e "$VPASS" -e "$ESCAPED" "$DAV_DIR"
expect "the logs were written" test -s "$(ls "$TOVRI_HOME"/Logs/raw-*.log | head -n1)"
echo ok
