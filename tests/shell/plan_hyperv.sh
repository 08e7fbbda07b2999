#!/bin/bash
# The plan of the Hyper-V server listing against its golden
# (tests/data/plan/hyperv_info.yaml): one hidden task "HyperV Server Info"
# whose vector is APP/PowerShell.exe -NonInteractive -ExecutionPolicy
# Unrestricted -File APP/scripts/HyperVtool.ps1 -op listvms, with its output
# going to the handler "hvserver". PLAN_UPDATE=1 rewrites the goldens.
. "$(dirname "$0")/lib.sh"
use_app_dir
export TOVRI_HOME=$WORK/home
. "$(dirname "$0")/plan/golden.sh"

plan hyperv_info mode=sync sync_logs=false
check_golden hyperv_info plan argv
expect_eq "$(tr '\0' ' ' <"$WORK/argv/hyperv_info/0.argv")" \
  "$APP/PowerShell.exe -NonInteractive -ExecutionPolicy Unrestricted -File $APP/scripts/HyperVtool.ps1 -op listvms " \
  "the listing's vector"
expect_eq "$(awk -F'\t' '$1 != "job" { print $2, $7 }' "$WORK/hyperv_info.raw")" \
  "exe param=line;stdio=hvserver;ui.visible=false;desc=hyperv informational" "one hidden task, its output to hvserver"
echo ok
