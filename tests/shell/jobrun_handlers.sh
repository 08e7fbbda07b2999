# The daemon's output handlers in a job run through test-tool jobrun (real
# scheduler and job runner): a job script task with "stdio"
# "generic:pre.sh" whose child prints a URL with a password raises notice
# 257 with the password masked, and no file under the test home (logs,
# argument files) holds the password; with the central modules, a Hyper-V
# listing task ("stdio" "hvserver") ends in one "hyperv_detail_v1" record.
. "$(dirname "$0")/lib.sh"

use_app_dir
export TOVRI_HOME=$WORK/home
SAY=$SRC/tests/shell/standins/say.py
printf 'mount https://alice:Sesame-4411@nas.example/share\n' >"$WORK/out"
printf 'warning from the script\n' >"$WORK/err"
got=$("$TT" jobrun --pause 0 --log \
  "pre exe param=line stdio=generic:pre.sh -- $SAY $WORK/out $WORK/err --chunk 7")
expect_eq "$(grep '^EVENT 257 ' <<<"$got")" "EVENT 257 mount https://alice:XXX@nas.example/share" "notice 257"
expect_eq "$(grep '^EVENT 224001 ' <<<"$got")" "EVENT 224001 warning from the script" "notice 224001"
grep -q '^TaskState .*state=2' <<<"$got" || fail "the task did not complete: $got"
[ -n "$(ls "$TOVRI_HOME"/Logs/raw-*.log 2>/dev/null)" ] || fail "no log under the test home"
grep -q 'alice:XXX@nas.example' "$TOVRI_HOME"/Logs/raw-*.log || fail "the notice is not in the log"
! grep -rq "Sesame-4411" "$TOVRI_HOME" || fail "the password is in $(grep -rl Sesame-4411 "$TOVRI_HOME")"

printf 'Virtual Machines:\nuuid=u1\n  name=vm1\nuuid=u2\n  name=vm2\n' >"$WORK/listing"
got=$("$TT" jobrun --pause 0 --central "hv exe param=line stdio=hvserver -- $SAY $WORK/listing -")
expect_eq "$(grep -e '^COMMAND' -e '^BUCKET' <<<"$got")" \
  'COMMAND hv_sinfo_delivery complete= vmdriv0= vmdriv1= vmgene0= vmgene1= vmname0=vm1 vmname1=vm2 vmosnm0= vmosnm1= vmuuid0=u1 vmuuid1=u2
BUCKET hyperv_detail_v1 {"vm_firstdrive": ["", ""], "vm_generation": ["", ""], "vm_name": ["vm1", "vm2"], "vm_os": ["", ""], "vm_uuid": ["u1", "u2"]}' \
  "a listing task with the central modules"
echo ok
