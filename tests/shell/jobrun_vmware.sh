# A VMware backup's snapshot, staging and disk sync tasks through test-tool
# jobrun --central (real scheduler, job runner, output handler and central
# module) on a test home. The snapshot task ("stdio" "vmsnap", "taskmod_id"
# the sync, "taskmod_id_s1" the staging task, "vmware_changeid" "changeid")
# runs a double that records its arguments and prints a report of one disk;
# the staging and sync tasks run the recording engine double
# (jobrun/fake_engine.py), the sync with "fixed_param_mod" naming a vmdk
# address with credentials:
#   - the sync's argument file has no "--master", holds the disk's and the
#     staging folder's triples, "--exclude_files=th_safety" and the display
#     name, and not the credentials;
#   - the staging task gets the four bare values after its own arguments;
#   - after the job the disk's change id is stored, and a second run hands
#     it to the snapshot task as "--changeid" "2000,0,52 aa/7".
. "$(dirname "$0")/lib.sh"

use_app_dir
export TOVRI_HOME=$WORK/home
export OUT=$WORK/out
mkdir -p "$TOVRI_HOME" "$OUT"
FAKE=$SRC/tests/shell/jobrun/fake_engine.py
SAY=$SRC/tests/shell/standins/say.py
REPORT=$SRC/tests/data/handlers/vmsnap/example.report

# The snapshot double: its arguments NUL-separated into $OUT/snap.<pid>,
# then the report on standard output.
cat >"$WORK/snapshot" <<EOF
#!/bin/sh
printf '%s\\0' "\$@" >"$OUT/snap.\$\$"
exec python3 "$SAY" "$REPORT" - --chunk 7
EOF
chmod 755 "$WORK/snapshot"

run_job() {
  "$TT" jobrun --pause 1 --central \
    "snap exe param=line stdio=vmsnap taskmod_id=sync taskmod_id_s1=stage vmware_changeid=changeid -- $WORK/snapshot --vmuuid=vm-uuid-1" \
    "stage exe param=line -- $FAKE --operation=prep --stage=/stage/job7" \
    "sync exe fixed_param_mod=multi_master,vmdk://u:p@vcsrv/ encrypt_uri=multi_master,,master_password -- $FAKE --master=/placeholder --slave=/backup"
}
# The recorded file (rec.* of the engine double) whose argv matches PATTERN.
record() { grep -l -- "$1" "$OUT"/rec.* 2>/dev/null | head -n1; }
# The snapshot double's arguments, one a line.
snap_args() { tr '\0' '\n' <"$(ls "$OUT"/snap.* | head -n1)"; }

got=$(run_job)
for task in snap stage sync; do
  expect "task $task completed" grep -q "^TaskState .*state=2 .*task_hashid=$task" <<<"$got"
done
expect "the disk notice" grep -q '^COMMAND vmw_disk_delivery .*node_id=vmdisk_vm-uuid-1_2000 ' <<<"$got"
expect "the first run has no change id" ! grep -qx -- '--changeid' <(snap_args)

# ---- the disk sync ----
sync_rec=$(record '^argv .*|--config_file|')
[ -n "$sync_rec" ] || fail "the sync did not run"
args=$OUT/argfile.${sync_rec##*.}
expect --show "$args" "the sync loses its master" ! grep -q -- '^--master=' "$args"
expect "the credentials are not in the argument file" ! grep -qF 'u:p@' "$args"
expect_eq "$(grep -e '^--multi_' -e '^--exclude_files=' -e '^--webdav_prop=' "$args")" \
  '--multi_master=vmdk://u@vcsrv/?vm=moref=vm-42&diskPath=%5bds1%5d%20web01/web01-000001.vmdk
--multi_rawmaster=vcsrv/vm-uuid-1/ds1/web01.vmdk
--multi_remotemaster=vcsrv/vm-uuid-1/ds1/web01.img
--multi_master=/stage/job7
--multi_rawmaster=/stage/job7
--multi_remotemaster=vcsrv/vm-uuid-1
--exclude_files=th_safety
--webdav_prop=path=vcsrv/vm-uuid-1,ns=DAV:,prop=displayname,value=web%2001' "the sync's sources"
expect --show "$args" "the master password is a piece of its own" grep -qE -- '^--master_password=.+' "$args"

# ---- the staging task ----
stage_rec=$(record '^argv .*|--operation|')
[ -n "$stage_rec" ] || fail "the staging task did not run"
stage_argv=$(sed -n 's/^argv //p' "$stage_rec")
expected="$FAKE|--operation|prep|--stage|/stage/job7|folder/web01/web01.vmx?dcPath=dc%20east&dsName=ds1|web01.vmx"
expected+="|folder/web01/web01.nvram?dcPath=dc%20east&dsName=ds1|web01.nvram|"
expect_eq "${stage_argv:0:${#expected}}" "$expected" "the staging task's arguments"

# ---- the stored change id, and the second run ----
expect "the stored disk" python3 - "$TOVRI_HOME/VMwareDisks_VMwareDisk.yaml" <<'PY'
import sys, yaml
nodes = yaml.safe_load(open(sys.argv[1]))
assert [n["node_id"] for n in nodes] == ["vmdisk_vm-uuid-1_2000"], nodes
assert str(nodes[0]["disk_key"]) == "2000" and nodes[0]["change_id"] == "52 aa/7", nodes
PY
rm -f "$OUT"/*
run_job >/dev/null
snap_args | grep -A1 -x -- '--changeid' >"$WORK/changeid" || fail "no change id in the second run: $(snap_args)"
expect_eq "$(cat "$WORK/changeid")" "--changeid
2000,0,52 aa/7" "the second run's change id"
echo ok
