#!/bin/bash
# Plans of NetApp jobs against their goldens (tests/data/plan/netapp*.yaml,
# each naming its configuration file netapp*.conf beside it):
#   - two appliances with two sources each: the file's group and validation,
#     per appliance its server check, per source the group with share check,
#     snapshot, the NFS mount around the sync and the snapshot's removal; the
#     helper's argument vectors ("--command snapshot --config_file F --path
#     /vol/a --snap_name TovriSnap_u1") and the sync's argument files;
#   - eleven sources: their tasks in source-name order ("0", "1", "10", "2");
#   - a file the reader refuses: the failed validation task alone.
# The appliance's password is in no output; the argument files are command
# lines the engine accepts. PLAN_UPDATE=1 rewrites the goldens.
. "$(dirname "$0")/lib.sh"
use_app_dir
export TOVRI_HOME=$WORK/home
. "$(dirname "$0")/plan/golden.sh"
# The ids of a file's group and validation carry the MD5 of its path.
for name in netapp netapp_eleven netapp_bad; do
  NORMALIZE="s|$(printf '%s' "$WORK/$name.conf" | md5sum | cut -c1-32)|md5(@WORK@/$name.conf)|g;$NORMALIZE"
done

for name in netapp netapp_eleven netapp_bad; do
  install -m 0600 "$DATA/$name.conf" "$WORK/$name.conf"
  plan "$name" mode=sync sync_logs=false
done
check_golden netapp plan args argv
check_golden netapp_eleven plan
check_golden netapp_bad plan
check_argument_files

# The order of the source groups, by their names.
expect_eq "$(awk -F'\t' '$2 == "unknown" && $6 ~ /^NetApp Sync: / { sub(/^NetApp Sync: filer1:\/vol\//, "", $6); print $6 }' \
  "$WORK/netapp_eleven.raw" | tr '\n' ' ')" "s0 s1 s10 s2 s3 s4 s5 s6 s7 s8 s9 " "eleven sources in name order"
expect_eq "$(awk -F'\t' '$1 != "job" && $3 != "tidArtifactHelperScript" { print $2, $3 }' "$WORK/netapp_bad.raw")" \
  "dummy Validate NetApp Config File" "a refused file: its validation alone"
expect "no password of the appliance in any output" ! grep -rq "Filer-Secret" "$WORK/args" "$WORK/argv" "$WORK"/*.raw
