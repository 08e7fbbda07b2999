# The VMware central module through test-tool central, on a test home:
#   - a server listing in pieces (25 machines, 3 datastores) gives one
#     "vmware_detail_v1" record with 25 entries in each machine array and 3
#     datastore names; a machine without "vmfirm" is dropped;
#   - change tracking: a disk delivery becomes a "VMwareDisk" node of the
#     group file VMwareDisks_VMwareDisk.yaml (read with python3-yaml, mode
#     0600) only when its snapshot task handed it on and the target task
#     completed with "error" 0 before the job ended; a failed copy, a copy
#     with errors, a job cancelled before the copy ended and a snapshot
#     without a target store nothing; an incomplete delivery is notice
#     253001;
#   - 200 jobs ending on 8 threads at once: all 200 nodes are in the file.
. "$(dirname "$0")/lib.sh"

use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
GROUP=$TOVRI_HOME/VMwareDisks_VMwareDisk.yaml

# ---- server listing ----
python3 - >"$WORK/listing" <<'PY'
def piece(first, count, extra=""):
    keys = []
    for i in range(count):
        n = first + i
        for key, value in (("vmuuid", f"uuid-{n}"), ("vmname", f"vm {n}"), ("vmfirm", "efi"), ("vmcent", "dc1"),
                           ("vmhost", "esx1"), ("vmpool", "pool"), ("vmstor", "ds1")):
            keys.append(f"{key}{i}={value}")
    return "vmw_sinfo_delivery\t" + "\t".join(keys + ([extra] if extra else []))
print(piece(0, 10, "apiversion=7.0.3"))
print(piece(10, 10))
print(piece(20, 5, "storename0=ds1\tstorename1=ds2\tstorename2=ds3\tvspherehost=vc.example\tcomplete="))
PY
"$TT" central "$WORK/listing" >"$WORK/got"
expect_eq "$(grep -c '^BUCKET' "$WORK/got")" 1 "listing: one record"
expect "listing: the record" python3 - "$WORK/got" <<'PY'
import json, sys
line = next(l for l in open(sys.argv[1]) if l.startswith("BUCKET "))
_, kind, text = line.rstrip("\n").split(" ", 2)
record = json.loads(text)
assert kind == "vmware_detail_v1", kind
for key in ("vm_uuid", "vm_name", "vm_firmware", "vm_datacenter", "vm_host_system", "vm_resource_pool", "vm_datastore"):
    assert len(record[key]) == 25, (key, len(record[key]))
assert record["vm_uuid"] == [f"uuid-{n}" for n in range(25)], record["vm_uuid"]
assert record["vm_name"] == [f"vm {n}" for n in range(25)], record["vm_name"]
assert record["store_name"] == ["ds1", "ds2", "ds3"], record["store_name"]
assert record["apiversion"] == ["7.0.3"] and record["vspherehost"] == ["vc.example"], record
PY
printf 'vmw_sinfo_delivery\tvmuuid0=a\tvmname0=A\tvmcent0=c\tvmhost0=h\tvmpool0=p\tvmstor0=s\tcomplete=\n' >"$WORK/nofirm"
status=0
"$TT" central "$WORK/nofirm" >"$WORK/nofirm.out" || status=$?
expect_eq "$status" 0 "listing: a machine without vmfirm: test-tool's status"
expect_eq "$(grep '^BUCKET' "$WORK/nofirm.out" || true)" "" "listing: a machine without vmfirm: no record"

# ---- change tracking ----
tab=$'\t'
delivery="vmw_disk_delivery${tab}job_hashid=J1${tab}task_hashid=S1${tab}node_id=vmdisk_vm-uuid-1_2000${tab}vm_uuid=vm-uuid-1${tab}vm_name=web 01${tab}snap_name=Tovri_snapshot${tab}disk_key=2000${tab}change_id=52 aa/7"
task() { echo "TaskState${tab}job_hashid=J1${tab}task_hashid=$1${tab}state=$2${tab}error=$3${4:+${tab}task_targetid=$4}"; }
job() { echo "TaskState${tab}job_hashid=J1${tab}job_session=7${tab}state=$1${tab}error=0"; }
# The stored nodes: "id disk_key change_id" a line.
stored() {
  [ -e "$GROUP" ] || return 0
  python3 - "$GROUP" <<'PY'
import sys, yaml
for node in yaml.safe_load(open(sys.argv[1])) or []:
    assert node["node_type"] == "VMwareDisk", node
    assert node["vm_uuid"] == "vm-uuid-1" and node["vm_name"] == "web 01" and node["snap_name"] == "Tovri_snapshot"
    print(node["node_id"], node["disk_key"], node["change_id"])
PY
}
track() {  # WHAT EXPECTED LINE...
  local what=$1 expected=$2
  shift 2
  rm -f "$GROUP"
  printf '%s\n' "$@" >"$WORK/commands"
  "$TT" central "$WORK/commands" >"$WORK/got" || fail "$what: test-tool central failed"
  expect_eq "$(stored)" "$expected" "$what"
}
node='vmdisk_vm-uuid-1_2000 2000 52 aa/7'
track "copied and completed" "$node" "$delivery" "$(task S1 2 0 D1)" "$(task D1 2 0)" "$(job 2)"
expect_eq "$(stat -c %a "$GROUP")" 600 "group file mode"
track "copy failed" "" "$delivery" "$(task S1 2 0 D1)" "$(task D1 5 2)" "$(job 2)"
track "copy completed with errors" "" "$delivery" "$(task S1 2 0 D1)" "$(task D1 2 2)" "$(job 2)"
track "job cancelled before the copy ended" "" "$delivery" "$(task S1 2 0 D1)" "$(job 3)"
track "snapshot without a target" "" "$delivery" "$(task S1 2 0)" "$(task D1 2 0)" "$(job 2)"
track "job cancelled after the copy" "$node" "$delivery" "$(task S1 2 0 D1)" "$(task D1 2 0)" "$(job 3)"

printf '%s\n' "${delivery/change_id=52 aa\/7/change_id=}" >"$WORK/incomplete"
expect_eq "$("$TT" central "$WORK/incomplete" | grep '^EVENT')" \
  "EVENT 253001 Incomplete VMware disk change tracking notification received" "an incomplete delivery"

# ---- 200 jobs on 8 threads ----
rm -f "$GROUP"
python3 - >"$WORK/jobs" <<'PY'
for j in range(200):
    job = f"J{j}"
    print("\t".join(["vmw_disk_delivery", f"job_hashid={job}", "task_hashid=S", f"node_id=vmdisk_vm-{j}_2000",
                     f"vm_uuid=vm-{j}", "vm_name=web 01", "snap_name=Tovri_snapshot", "disk_key=2000",
                     f"change_id=c{j}"]))
    print("\t".join(["TaskState", f"job_hashid={job}", "task_hashid=S", "state=2", "error=0", "task_targetid=D"]))
    print("\t".join(["TaskState", f"job_hashid={job}", "task_hashid=D", "state=2", "error=0"]))
    print("\t".join(["TaskState", f"job_hashid={job}", "job_session=1", "state=2", "error=0"]))
PY
"$TT" central --threads 8 "$WORK/jobs" >"$WORK/got" || fail "200 jobs: test-tool central failed"
expect "200 jobs on 8 threads: every node stored" python3 - "$GROUP" <<'PY'
import sys, yaml
nodes = {node["node_id"]: node["change_id"] for node in yaml.safe_load(open(sys.argv[1]))}
expected = {f"vmdisk_vm-{j}_2000": f"c{j}" for j in range(200)}
missing = sorted(set(expected) - set(nodes))
assert not missing, f"{len(missing)} missing, e.g. {missing[:3]}"
assert nodes == expected
PY
echo ok
