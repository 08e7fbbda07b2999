#!/bin/bash
# Plans of VMware jobs against their goldens (tests/data/plan/vmware*.yaml;
# the helper's Java runtime, its libraries and for the backups a trust store
# set for the plan):
#   - vmware: per machine snapshot, staging, disk sync, removal, clean-up,
#     then "Change Tracking" (none with "changetracking" "1", and no
#     "changeout"); two machines give 5 + 5 + 1; vm_name A and vm_uuid B, C
#     give the machines A, B, C; the snapshot's vector carries the escaped
#     password after "-vsphereupass" and "-urlencoded
#     trustpass,vsphereuname,vsphereupass", the staging's "--srcbase" the
#     escaped credentials;
#   - vmware_restore: 3 definitions without "disksize", 4 with (taskmod_id
#     and tdependency in order); no machine: one task writing to
#     vmdk://localhost/?diskPath=/Volumes/Disk%20A/restored.vmdk;
#   - vmware_info: the server listing's vector, without the request's extra
#     "truststore".
# The listing shows no password (its "fixed_param_mod" masked); the argument
# files are command lines the engine accepts. PLAN_UPDATE=1 rewrites the
# goldens.
. "$(dirname "$0")/lib.sh"
use_app_dir
export TOVRI_HOME=$WORK/home
. "$(dirname "$0")/plan/golden.sh"
# The helper's folders must be safe to run code from.
mkdir -p -m 0755 "$WORK/opt/java" "$WORK/sdk"
HELPER=("JavaHome=$WORK/opt/java/" "VMwareLibraries=$WORK/sdk")
PW='Vs@:/ %+pw'
ESCAPED='Vs%40%3a%2f%20%25%2bpw'

plan vmware mode=sync sync_logs=false "${HELPER[@]}" VMwareCertificates=/etc/vs/trust.jks
plan vmware_restore mode=restore sync_logs=false "${HELPER[@]}"
plan vmware_info mode=sync sync_logs=false "${HELPER[@]}"
check_golden vmware plan args argv
check_golden vmware_restore plan args argv
check_golden vmware_info plan argv
check_argument_files

# The definitions of one group, "KIND NAME" a line, from a raw listing.
group() {
  awk -F'\t' -v g="$2" '$3 == g || $7 ~ ("ui.parent=" g "(;|$)") { print $2, $6 }' "$WORK/$1.raw"
}
argv_at() { tr '\0' ' ' <"$WORK/argv/$1/$2.argv"; }
position_of() { awk -F'\t' -v n="$2" '$6 == n { print $1; exit }' "$WORK/$1.raw"; }

expect_eq "$(group vmware group_vmware_1)" "unknown VMware Backup
exe Snapshot vm-uuid-1
exe Configuration vm-uuid-1
exe vm-uuid-1
exe Remove snapshot vm-uuid-1
exe Configuration clean vm-uuid-1
exe Change Tracking" "one machine: the group's tasks"
expect_eq "$(group vmware group_vmware_2 | cut -d' ' -f2- | tr '\n' '|')" \
  "VMware Backup|Snapshot mail|Configuration mail|mail|Remove snapshot mail|Configuration clean mail|" \
  "change tracking off: no Change Tracking"
expect_eq "$(group vmware group_vmware_3 | cut -d' ' -f2- | tr '\n' '|')" \
  "VMware Backup|Snapshot db|Configuration db|db|Remove snapshot db|Configuration clean db|Snapshot web|Configuration web|web|Remove snapshot web|Configuration clean web|Change Tracking|" \
  "two machines: 5 + 5 + Change Tracking"
expect_eq "$(group vmware group_vmware_4 | sed -n 's/^exe Snapshot //p' | tr '\n' ' ')" "A B C " \
  "vm_name A and vm_uuid B, C: three machines in that order"

app=$APP
cache=$WORK/cache/TovriHarbor/cache/dav
expect_eq "$(argv_at vmware "$(position_of vmware 'Snapshot vm-uuid-1')")" \
  "$WORK/opt/java/bin/java -cp $app/TovriHarbor_Vstool.jar:$WORK/sdk/vim25.jar:$WORK/sdk/wssamples.jar -Xmx1024M tovriharbor.vstool.Main removesnap createsnap listcertfinger -truststore /etc/vs/trust.jks -vmuuid vm-uuid-1 -snapname Tovri_snapshot -configdir / -vspherehost vcsrv -vsphereuname admin -vsphereupass $ESCAPED -unquiescedafter 2 -trustpass -urlencoded trustpass,vsphereuname,vsphereupass -allsnap -show -echo Vcenter host=vcsrv -echo Config staging=$cache/vmxstage -changeout $cache/change/VMWARE/vcsrv/vm-uuid-1 " \
  "the snapshot's vector"
expect_eq "$(argv_at vmware "$(position_of vmware 'Configuration vm-uuid-1')")" \
  "$app/scripts/VmxHelper.sh --operation prep --stage $cache/vmxstage --srcbase https://admin:$ESCAPED@vcsrv/ " \
  "the staging's vector"
expect "change tracking off: no -changeout" ! grep -q -- -changeout "$WORK/argv/vmware/$(position_of vmware 'Snapshot mail').argv"
expect_eq "$(awk -F'\t' '$6 == "vm-uuid-1" { print $3 }' "$WORK/vmware.raw")" vm-uuid-1 "the disk sync's id"
expect --show "$WORK/vmware.raw" "the disk sync's fixed_param_mod, password masked" \
  grep -qF 'fixed_param_mod=multi_master,vmdk://admin:XXXXX@vcsrv/' "$WORK/vmware.raw"

# ---- restores ----
expect_eq "$(group vmware_restore group_vmware_1 | cut -d' ' -f2- | tr '\n' '|')" \
  "VMware Restore|Prepare vm1|disk1.vmdk to vm1|" "restore without disksize: 3 definitions"
expect_eq "$(group vmware_restore group_vmware_2 | cut -d' ' -f2- | tr '\n' '|')" \
  "VMware Restore|Prepare vm2|Create disk for disk2.vmdk on vm2|disk2.vmdk to vm2|" "restore with disksize: 4 definitions"
suffix=_$(printf %s group_vmware_2 | md5sum | cut -c1-32)
hash_of() { awk -F'\t' -v n="$1" '$6 == n { print $4 }' "$WORK/vmware_restore.raw"; }
attribute() { awk -F'\t' -v n="$1" '$6 == n { print $7 }' "$WORK/vmware_restore.raw" | tr ';' '\n' | sed -n "s/^$2=//p" | tr '\n' ' '; }
expect_eq "$(attribute 'Prepare vm2' taskmod_id)" \
  "Create disk for disk2.vmdk on vm2$suffix $(hash_of 'disk2.vmdk to vm2') " "preparation: taskmod_id create disk, then restore"
expect_eq "$(attribute 'disk2.vmdk to vm2' tdependency)" \
  "Prepare vm2$suffix Create disk for disk2.vmdk on vm2$suffix " "restore: tdependency preparation, then create disk"
expect_eq "$(attribute 'disk1.vmdk to vm1' fixed_param_mod)" "slave,vmdk://admin:XXXXX@vcsrv/ " \
  "the restore's fixed_param_mod, password masked"
expect --show "$WORK/vmware_restore.args" "no machine: the local disk file" \
  grep -qx -- '--slave=vmdk://localhost/?diskPath=/Volumes/Disk%20A/restored.vmdk' "$WORK/args/vmware_restore/R3.args"
expect_eq "$(awk -F'\t' '$1 != "job" && $3 == "R3" { print $2, $6 }' "$WORK/vmware_restore.raw")" "exe disk3.vmdk" \
  "no machine: one task, named after the disk"

# ---- the server listing ----
expect_eq "$(argv_at vmware_info 0)" \
  "$WORK/opt/java/bin/java -cp $app/TovriHarbor_Vstool.jar:$WORK/sdk/vim25.jar:$WORK/sdk/wssamples.jar -Xmx1024M tovriharbor.vstool.Main hello listvms liststores -verbose -configdir / -vspherehost vcsrv -vsphereuname admin -vsphereupass $ESCAPED -urlencoded vsphereuname,vsphereupass " \
  "the server listing's vector"

expect "no vSphere password, plain or escaped, in any listing" \
  sh -c '! grep -qF -e "$1" -e "$2" "$3"/*.raw' - "$PW" "$ESCAPED" "$WORK"
echo ok
