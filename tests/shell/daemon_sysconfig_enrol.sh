#!/bin/bash
# The daemon's conversation with Tev from a home without an identity, against
# the Tev double, with a listener on the user interface's queue:
#  - the start only asks for credentials: "RequestCredentials", no
#    "ConfigReady", nothing sent to the command service; VMware credentials
#    are refused until the system is registered;
#  - "RegisterClient": an answer offering organisations asks again with
#    org_id0/org_name0; the next gives the identity S1 / "a+b/c=": group
#    "System" holds the id and the key scrambled, "UIRegistrationResp" reaches
#    the listener, system/info_v2 (identity escaped) and config/info_v3
#    follow;
#  - the delivery with a job: every delivered key plus "alert_interval" and
#    "config_change_ts" in group "Config", the job and its task in
#    Config_job.yaml (0600), "ConfigReady" and "task_list_change"; the keys
#    Tev never sets (the mount programs among them) are in no group file and
#    no stash is written; the job's and its task's passwords are in no group
#    file in the clear;
#  - "ExeCommand" relays "SyncNow" but not "Job_Audit" or "UpgradeClient";
#  - VMware settings of a registered system: "JavaHome" without its trailing
#    slashes, the credentials node "vmcred_h" without the clear password, a
#    world-writable "JavaHome" refused;
#  - an answer "1011" erases the identity and asks for credentials again;
#  - no password or key in any log, ktest record or filed message.
. "$(dirname "$0")/lib.sh"

private_queues
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
"$TT" config record "$TOVRI_HOME" System "syshello_delay=0-0" || fail "could not record syshello_delay"
SQ=tovri_service_queue
USER_PW=User-Pw-5521
JOB_PW=Job-Pw-6620
TASK_PW=Task-Pw-7139
VM_PW=Vm-Pw-7730
KEY='a+b/c='

PID=
start_ui_listener
trap 'kill $PID $UI_PID 2>/dev/null || true; tev_cleanup' EXIT

cmd_requests() { jq -r 'select(.path | startswith("/cmd/")) | .path' "$TEV_LOG" 2>/dev/null | wc -l; }
# The value of KEY in group GROUP of the home (python3-yaml), "(absent)" without.
group_value() {
  python3 - "$TOVRI_HOME/$1.yaml" "$2" <<'PY'
import os, sys, yaml
p = sys.argv[1]
d = yaml.load(open(p), Loader=yaml.BaseLoader) if os.path.exists(p) else None
v = (d or {}).get(sys.argv[2], "(absent)")
print(v if not isinstance(v, list) else ",".join(str(x) for x in v))
PY
}

"$BIN/TovriHarbor" -d --testlog >"$WORK/daemon.out" 2>&1 &
PID=$!
wait_until 120 has_name Startup || fail "no Startup in the ktest log: $(cat "$WORK/daemon.out")"

# ---- without an identity
expect "RequestCredentials reaches the listener" wait_until 120 ui_has RequestCredentials
expect "RequestCredentials after Startup" eval \
  "ktest | ktest_names | sed -n '/^Startup\$/,\$p' | grep -x RequestCredentials >/dev/null"
"$TT" queue send $SQ vmw_cred_deli hostname=h uname=root "upass=$VM_PW"
expect "VMware refused before the registration" wait_until 120 ui_has vmw_cred_resp status=1 \
  "error_string=System must be registered before configuring VMware"
sleep 1
expect "no ConfigReady without an identity" ! has_name ConfigReady
expect_eq "$(cmd_requests)" 0 "requests to the command service without an identity"

# ---- registration: first the organisations, then the identity
tev_script cmd/register/system_v3 "$(jq -cn --arg key "$KEY" '[
  {body: "status: \"0\"\npayload:\n  orgs:\n    - org_id: O7\n      org_name: Acme\n"},
  {body: ("status: \"0\"\npayload:\n  system_id: S1\n  auth_key: \"" + $key + "\"\n")}]')"
cat >"$TEV_DIR/config.yaml" <<YAML
status: "0"
payload:
  color: blue
  external_command_allowed: "yes"
  tev_utc: "1700000100"
  ssl_verify_peer: "0"
  configuration_stash_path: $WORK/stash.yaml
  password_key_phrase: chosen-by-tev
  upgrade_installer: /bin/sh
  upgrade_max_package_size: 100 GB
  mount_program: /bin/sh
  unmount_program: /bin/sh
  job:
    - id: J1
      name: Delivered
      type: sync
      user: ann
      pass: $JOB_PW
      tasks:
        - id: T1
          path: $WORK/tree
          task_type: datasource
          pass: $TASK_PW
YAML
"$TT" queue send $SQ RegisterClient user=ann "pass=$USER_PW" system_name=box1
expect "the organisations are offered" wait_until 120 ui_has RequestCredentials org_id0=O7 org_name0=Acme
expect_eq "$(group_value System system_id)" "(absent)" "no identity from an answer with organisations"
"$TT" queue send $SQ RegisterClient user=ann "pass=$USER_PW" system_name=box1
expect "UIRegistrationResp reaches the listener" wait_until 120 ui_has UIRegistrationResp status=0
expect "register/system_v3 reached the double" [ "$(tev_count_of cmd/register/system_v3)" = 2 ]
expect_eq "$(group_value System system_id)" S1 "system_id stored"
stored_key=$(group_value System system_key)
expect "system_key stored, not in the clear" eval '[ "$stored_key" != "(absent)" ] && [ "$stored_key" != "$KEY" ]'
expect "system/info_v2 carries the escaped identity" wait_until 120 eval \
  "jq -r .path '$TEV_LOG' | grep -xF '/cmd/system/info_v2?system_id=S1&auth_key=a%2Bb%2Fc%3D' >/dev/null"
expect "config/info_v3 follows" wait_until 120 eval '[ "$(tev_count_of cmd/config/info_v3)" -ge 1 ]'

# ---- the delivery
expect "ConfigReady after the delivery" wait_until 120 has_name ConfigReady
expect "task_list_change after ConfigReady" wait_until 120 eval \
  "ktest | ktest_names | sed -n '/^ConfigReady\$/,\$p' | grep -x task_list_change >/dev/null"
expect_eq "$(group_value Config color)" blue "delivered key recorded"
expect_eq "$(group_value Config external_command_allowed)" yes "delivered key recorded (2)"
expect_eq "$(group_value Config alert_interval)" 0 "alert_interval added"
expect "config_change_ts is the receive time" eval \
  '[ "$(group_value Config config_change_ts)" -ge $(($(date +%s) - 120)) ]'
for refused in ssl_verify_peer configuration_stash_path password_key_phrase upgrade_installer \
  upgrade_max_package_size mount_program unmount_program; do
  expect "$refused in no group file" ! grep -lE "^[- ]*$refused:" "$TOVRI_HOME"/*.yaml
done
expect "no stash written" [ ! -e "$WORK/stash.yaml" ]
expect_eq "$(stat -c %a "$TOVRI_HOME/Config_job.yaml")" 600 "job node file mode"
expect "the job and its task are stored" python3 - "$TOVRI_HOME/Config_job.yaml" <<'PY'
import sys, yaml
jobs = yaml.safe_load(open(sys.argv[1]))
job = [j for j in jobs if j["node_id"] == "J1"][0]
assert job["name"] == "Delivered", job
assert [t["node_id"] for t in job["child"]] == ["T1"], job
PY
for secret in "$JOB_PW" "$TASK_PW"; do
  expect "the job's password [$secret] is in no group file in the clear" ! grep -qF -- "$secret" "$TOVRI_HOME"/*.yaml
done
expect "the job's password is stored (scrambled)" grep -q '^ *pass: ' "$TOVRI_HOME/Config_job.yaml"

# ---- ExeCommand, allowed by the delivery
"$TT" queue send $SQ ExeCommand command_name=Job_Audit job_id=J1 marker=audit-relayed
"$TT" queue send $SQ ExeCommand command_name=UpgradeClient marker=upgrade-relayed
expect "both ExeCommands handled" wait_until 120 has_line marker=upgrade-relayed
sleep 1
expect "Job_Audit not relayed" ! has_name Job_Audit
expect "UpgradeClient not relayed" ! has_name UpgradeClient
"$TT" queue send $SQ ExeCommand command_name=SyncNow marker=syncnow-relayed
expect "SyncNow relayed" wait_until 120 has_name SyncNow

# ---- VMware settings of the registered system
mkdir -p -m 0755 "$WORK/java" "$WORK/open"
chmod 0777 "$WORK/open"
"$TT" queue send $SQ vmw_cred_deli "JavaHome=$WORK/java//" hostname=h uname=root "upass=$VM_PW"
expect "VMware settings stored" wait_until 120 ui_has vmw_cred_resp status=0
expect_eq "$(group_value Environ JavaHome)" "$WORK/java" "JavaHome without trailing slashes"
expect "credentials node vmcred_h without the clear password" python3 - "$TOVRI_HOME/Environ_VMwareCredentials.yaml" "$VM_PW" <<'PY'
import sys, yaml
nodes = yaml.safe_load(open(sys.argv[1]))
assert [n["node_id"] for n in nodes] == ["vmcred_h"], nodes
assert nodes[0]["upass"] and sys.argv[2] not in str(nodes[0]["upass"]), nodes
PY
"$TT" queue send $SQ vmw_cred_deli "JavaHome=$WORK/open"
expect "a world-writable JavaHome refused" wait_until 120 ui_has vmw_cred_resp status=1 \
  "error_string=Unsafe VMware directory"
expect_eq "$(group_value Environ JavaHome)" "$WORK/java" "JavaHome kept"

# ---- "1011": the identity is withdrawn
tev_script cmd/config/info_v3 '{"body": "status: \"1011\"\n"}'
before=$(ui_count RequestCredentials)
"$TT" queue send $SQ Registration status=0 system_id=S1 "auth_key=$KEY"
expect "RequestCredentials again after 1011" wait_until 120 eval '[ "$(ui_count RequestCredentials)" -gt '"$before"' ]'
expect_eq "$(group_value System system_id)" "(absent)" "system_id erased"
expect_eq "$(group_value System system_key)" "(absent)" "system_key erased"

kill -TERM $PID
status=0
wait $PID || status=$?
PID=
expect_eq "$status" 0 "exit status after SIGTERM"
B64=$(printf %s "$USER_PW" | base64 -w0)
for secret in "$USER_PW" "$VM_PW" "$KEY" "a%2Bb%2Fc%3D" "$B64"; do
  expect "no log, record or filed message holds [$secret]" ! grep -rqF -- "$secret" "$TOVRI_HOME" "$WORK/ui"
done
