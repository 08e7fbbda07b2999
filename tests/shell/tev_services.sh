#!/bin/bash
# The Tev service calls of the web-service module (test-tool tev call)
# against the Tev double, bodies read with python3-yaml and jq: the settings
# ("run_as_user", the proxy without its password), the system information
# (the command's keys, then one upgrade configuration load), the post-sync
# notice, the upgrade configuration's manual check, dialog answers (labels
# back to their ids, the context's newlines), restore points (the JSON
# document, the time-out, answers that always carry the job's and task's
# ids), the customer dictionary download (only https, into the download
# path only, the previous file kept whole unless a download completes
# within 8 MiB), and no key or proxy password in any output or file.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
use_app_dir
start_tev_server
KEY='a+b/c='
ENC=$("$TT" config encode system_key "$KEY")
ID=(--set system_id=S1 --set "system_key=$ENC" --set ipc_progress=1)
QUERY="system_id=S1&auth_key=a%2Bb%2Fc%3D"
PROXY_PW=Proxy-Pw-77
# The whole request of PATH: POST, the credentials, "Content-Type: TYPE".
request_is() {  # PATH TYPE
  local r
  r=$(tev_request_of "$1")
  expect "a request of $1" [ -n "$r" ]
  expect_eq "$(jq -r '.method + " " + .path' <<<"$r")" "POST /$1?$QUERY" "request of $1"
  expect_eq "$(jq -r '[.headers[] | select(.[0] == "Content-Type") | .[1]] | join(",")' <<<"$r")" "$2" \
    "content type of $1"
}
# ---- settings ----
tev_call SendSettingsToTEV runasu=backup "proxy_server=http://puser:$PROXY_PW@proxy.example:3128" \
  proxy_authscheme=basic "${ID[@]}"
request_is cmd/property/set_v1 text/plain
tev_body_is cmd/property/set_v1 \
  '{"status": "0", "payload": {"system": [{"property": [{"proxy_server": "http://proxy.example:3128", "run_as_user": "backup"}]}]}}' \
  "settings"
expect_eq "$(tev_published)" 0 "commands published by the settings"
out_lacks "pending" "delivered settings"
before=$(tev_requests)
tev_call SendSettingsToTEV runasu=backup --set system_id=S1
expect_eq "$(tev_requests)" "$before" "settings sent without an identity"
out_lacks "pending" "settings without an identity"

# ---- system information: the keys as given, then one upgrade load ----
tev_call SysInfo client_version=1.2.3 client_build=osx10.7.5_64 time_zone=60,1 os_major=Mac powershell=ok \
  powershell=again "${ID[@]}"
request_is cmd/system/info_v2 text/plain
tev_body_is cmd/system/info_v2 \
  '{"status": "0", "payload": {"client_build": "osx10.7.5_64", "client_version": "1.2.3", "os_major": "Mac", "powershell": ["ok", "again"], "time_zone": "60,1"}}' \
  "system information"
expect_eq "$(grep '^published ' "$WORK/out" | cut -d' ' -f2 | tr '\n' ' ')" "LoadUpgradeConfig UpgradeConfigLoaded " \
  "commands after the system information"
expect_eq "$(tev_count_of cmd/config/upgrade_v2)" 1 "upgrade loads after the system information"
out_lacks "pending" "delivered system information"

# ---- post-sync notice ----
tev_call snapshot_postsync type=117 volume=vol-7 "${ID[@]}"
request_is cmd/system/snapshotadd_v1 text/plain
tev_body_is cmd/system/snapshotadd_v1 '{"status": "0", "payload": {"type": "117", "volume": "vol-7"}}' "post-sync notice"
expect_eq "$(tev_published)" 0 "commands published by the post-sync notice"

# ---- upgrade configuration: a manual check only for exactly "true" ----
for value in true yes TRUE; do
  tev_call LoadUpgradeConfig ignored=1 --set "manual_upgrade_check=$value" "${ID[@]}"
  request_is cmd/config/upgrade_v2 text/plain
  if [ "$value" = true ]; then
    tev_body_is cmd/config/upgrade_v2 '{"status": "0", "payload": {"manual_upgrade_check": "1"}}' "manual check"
    expect_eq "$(tev_pairs_of UpgradeConfigLoaded | sed 's/tev_receive_ts=[0-9]* //')" "manual_upgrade_check=1 status=0 " \
      "UpgradeConfigLoaded of a manual check"
  else
    tev_body_is cmd/config/upgrade_v2 '{"status": "0", "payload": {}}' "check with manual_upgrade_check $value"
    expect_eq "$(tev_pairs_of UpgradeConfigLoaded | sed 's/tev_receive_ts=[0-9]* //')" "status=0 " \
      "UpgradeConfigLoaded with manual_upgrade_check $value"
  fi
done

# ---- dialog answers: ids for labels, the context's newlines back ----
LABELS=(--set btnlabel_Later=btn_later --set "menuvalue_In a week=menu_week")
dialog_case() {  # NAME JSON-PAYLOAD PAIRS...
  local name=$1 payload=$2
  shift 2
  tev_call UITEVDialogResponse "$@" "${LABELS[@]}" "${ID[@]}"
  request_is cmd/dialog/response_v1 text/plain
  tev_body_is cmd/dialog/response_v1 "{\"status\": \"0\", \"payload\": $payload}" "dialog answer: $name"
  out_lacks "pending" "dialog answer: $name"
}
dialog_case "button only" '{"button": "btn_later"}' btnreply=Later
dialog_case "menu only" '{"menu": "menu_week"}' "dropdownreply=In a week"
dialog_case "both" '{"button": "btn_later", "menu": "menu_week"}' btnreply=Later "dropdownreply=In a week"
dialog_case "unknown label" '{"button": ""}' btnreply=Never
dialog_case "context" '{"context": "first line\nsecond line\n"}' "context=first line"$'\x7f'"second line"$'\x7f'
# A refused answer is not sent again.
tev_script cmd/dialog/response_v1 '{"status": 500, "once": true}'
before=$(tev_count_of cmd/dialog/response_v1)
tev_call UITEVDialogResponse btnreply=Later "${LABELS[@]}" "${ID[@]}" --for 2
expect_eq "$(tev_count_of cmd/dialog/response_v1)" "$((before + 1))" "refused dialog answers sent"
out_lacks "pending" "refused dialog answer"

# ---- restore points ----
DOC='{"job_id":"J-1","job_hashid":"J-1-hash","task_hashid":"T-9","retry_attempt":"false","postsync_snapshot_volumes":{"vmware":[{"id":"disk-1","size":3}]}}'
SNAP=(job_id=J-1 job_hashid=J-1-hash task_hashid=T-9)
tev_call snap_tev_tasks_network "${SNAP[@]}" "postsync_snapshot_volumes=$DOC" "${ID[@]}"
request_is ws/snapshots/create application/json
expect_eq "$(tev_request_of ws/snapshots/create | jq -r .body | jq -S .)" "$(jq -S . <<<"$DOC")" "restore-point document"
expect_eq "$(tev_pairs_of snap_tev_tasks_response | sed 's/tev_receive_ts=[0-9]* //')" \
  "code=0 job_hashid=J-1-hash message=null status=SUCCESS task_hashid=T-9 " "restore point created"
# The call's own time-out.
tev_script ws/snapshots/create '{"delay": 3, "once": true}'
tev_call snap_tev_tasks_network "${SNAP[@]}" "postsync_snapshot_volumes=$DOC" timeout_sec=1 "${ID[@]}"
expect_eq "$(tev_pairs_of snap_tev_tasks_response)" "code=2003 job_hashid=J-1-hash status=5000 task_hashid=T-9 " \
  "restore point past its time-out"
# Tev's answer without "status".
tev_script ws/snapshots/create '{"body": "{\"result\": \"created\"}", "content_type": "application/json", "once": true}'
tev_call snap_tev_tasks_network "${SNAP[@]}" "postsync_snapshot_volumes=$DOC" "${ID[@]}"
expect_eq "$(tev_pairs_of snap_tev_tasks_response)" "code=0 job_hashid=J-1-hash status=5000 task_hashid=T-9 " \
  "restore point answered without status"
# Nothing to send: answered at once, with the ids.
before=$(tev_requests)
tev_call snap_tev_tasks_network "${SNAP[@]}" "postsync_snapshot_volumes=$DOC" --set system_id=S1
expect_eq "$(tev_pairs_of snap_tev_tasks_response)" "code=0 job_hashid=J-1-hash status=5000 task_hashid=T-9 " \
  "restore point without an identity"
tev_call snap_tev_tasks_network "${SNAP[@]}" "${ID[@]}"
expect_eq "$(tev_pairs_of snap_tev_tasks_response)" "code=0 job_hashid=J-1-hash status=5000 task_hashid=T-9 " \
  "restore point without a document"
expect_eq "$(tev_requests)" "$before" "restore-point requests sent without identity or document"

# ---- customer dictionary ----
TARGET=$APP/config/customer_output_dict.yaml.tmp
ASKED=$WORK/asked-for.yaml
mkdir -p "$TEV_DIR/pkg"
cp "$SRC/config/customer_output_dict.yaml" "$TEV_DIR/pkg/dict.yaml"
printf 'the previous download\n' >"$TARGET"
no_part_files() { expect_eq "$(find "$APP/config" -name 'customer_output_dict.yaml.tmp.*' | wc -l)" 0 "part files $1"; }
tev_call dictionary_load "customer_dictionary_url=${TEV_URL}pkg/dict.yaml" "customer_dictionary_path=$ASKED" "${ID[@]}"
expect_eq "$(sha1sum <"$TARGET")" "$(sha1sum <"$TEV_DIR/pkg/dict.yaml")" "downloaded dictionary"
expect_eq "$(stat -c %a "$TARGET")" 644 "downloaded dictionary's mode"
expect_eq "$(grep '^published ' "$WORK/out" | cut -d' ' -f2)" dictionary_update "commands after a download"
no_part_files "after a download"
# Exactly at the limit.
head -c $((8 << 20)) /dev/urandom >"$TEV_DIR/pkg/limit.bin"
tev_call dictionary_load "customer_dictionary_url=${TEV_URL}pkg/limit.bin" "${ID[@]}"
expect --show "$WORK/out" "a dictionary of 8 MiB is taken" cmp -s "$TARGET" "$TEV_DIR/pkg/limit.bin"
# Downloads that publish nothing and leave the previous file as it was.
head -c $((9 << 20)) /dev/urandom >"$TEV_DIR/pkg/big.bin"
tev_script pkg/short.yaml '{"body_file": "pkg/dict.yaml", "short": 100}'
PLAIN_URL="http://127.0.0.1:$TEV_PORT/pkg/dict.yaml"
for case in "http address|$PLAIN_URL|2102" "missing file|${TEV_URL}pkg/missing.yaml|2203" \
  "short body|${TEV_URL}pkg/short.yaml|2103" "9 MiB|${TEV_URL}pkg/big.bin|2004"; do
  IFS='|' read -r name url status <<<"$case"
  printf 'the previous download\n' >"$TARGET"
  cp "$TARGET" "$WORK/previous"
  before=$(tev_requests)
  tev_call dictionary_load "customer_dictionary_url=$url" "customer_dictionary_path=$ASKED" "${ID[@]}"
  expect "$name: the previous dictionary is kept" cmp -s "$TARGET" "$WORK/previous"
  expect_eq "$(tev_published)" 0 "$name: commands published"
  out_has "event 20001: http | $status | Download Customer Dictionary failed | $TARGET" "$name"
  no_part_files "after $name"
  [ "$name" != "http address" ] || expect_eq "$(tev_requests)" "$before" "requests for an http address"
done
expect "the command's path is never written" [ ! -e "$ASKED" ]

# ---- no secret in the home, the app folder or the outputs ----
expect "no key or password in the home, the app folder or the outputs" \
  ! grep -r -F -e "$KEY" -e 'a%2Bb%2Fc%3D' -e "$PROXY_PW" "$TOVRI_HOME" "$APP" "$WORK"/out.*
expect "the proxy password never reaches Tev" ! grep -F -e "$PROXY_PW" "$TEV_LOG"
expect --show "$TOVRI_HOME/filedmessages" "progress lines with the key masked" \
  grep -qF "auth_key=XXXXX" "$TOVRI_HOME/filedmessages"
echo "tev services: ok"
