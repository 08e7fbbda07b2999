#!/bin/bash
# Retries of the Tev service calls (test-tool tev call --for, whose command
# timers re-issue a failed command) against the Tev double answering HTTP
# 500 once: "SysInfo" and "SendSettingsToTEV" come again 60 to 61 s after
# the failed call, "restorecomplete" 30 to 31 s after it, each with the data
# it first carried; the delivered call ends the chain (no retry left
# pending) and is followed by exactly one "LoadUpgradeConfig" (one
# "config/upgrade_v2") or one "LoadConfig" (one "config/info_v3"). The three
# chains run side by side against one double.
#
# Delays are read from the "+SECONDS" the tool prints, counted from the
# first command: the failed call itself takes a moment before its retry is
# armed, and the timer thread looks once a second, so a retry due 60 s after
# the failure shows between +60 and +61 plus the failed call's time; up to a
# second is allowed for that on a loaded machine.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
use_app_dir
start_tev_server
ENC=$("$TT" config encode system_key 'a+b/c=')
ID=(--set system_id=S1 --set "system_key=$ENC")
for path in cmd/system/info_v2 cmd/property/set_v1 cmd/system/restorecomplete; do
  tev_script "$path" '{"status": 500, "body": "busy", "once": true}'
done

chain() {  # NAME SECONDS PAIRS...: runs in the background, output in $WORK/NAME.out
  local name=$1 seconds=$2
  shift 2
  timeout 300 "$TT" tev call "$name" "$@" "${ID[@]}" --for "$seconds" >"$WORK/$name.out" 2>&1 &
}
chain SysInfo 66 client_version=1.2.3 os_major=Mac
SYSINFO=$!
chain SendSettingsToTEV 66 runasu=backup proxy_server=http://proxy.example:3128 proxy_authscheme=basic
SETTINGS=$!
chain restorecomplete 36
RESTORE=$!
wait "$SYSINFO" || fail "SysInfo chain: $(cat "$WORK/SysInfo.out")"
wait "$SETTINGS" || fail "settings chain: $(cat "$WORK/SendSettingsToTEV.out")"
wait "$RESTORE" || fail "restorecomplete chain: $(cat "$WORK/restorecomplete.out")"

# The commands a chain published, as "NAME +SECONDS", one a line.
published_in() { grep '^published ' "$WORK/$1.out" | cut -d' ' -f2,3; }
# The retry came LOW to LOW+2 seconds after the first command.
retried_after() {  # NAME LOW
  local at
  at=$(published_in "$1" | awk -v n="$1" '$1 == n { sub(/^\+/, "", $2); print $2 }')
  expect --show "$WORK/$1.out" "$1 retried once" [ "$(wc -w <<<"$at")" = 1 ]
  expect --show "$WORK/$1.out" "$1 retried at +$at s: +$2 to +$(($2 + 1)) s (plus the failed call's time)" \
    awk -v t="$at" -v low="$2" 'BEGIN { exit !(t >= low && t < low + 2) }'
}
retried_after SysInfo 60
expect_eq "$(tev_pairs_of SysInfo "$WORK/SysInfo.out")" "client_version=1.2.3 os_major=Mac " "the retried SysInfo's data"
expect_eq "$(published_in SysInfo | cut -d' ' -f1 | tr '\n' ' ')" "SysInfo LoadUpgradeConfig UpgradeConfigLoaded " \
  "commands of the SysInfo chain"
expect_eq "$(tev_count_of cmd/system/info_v2)" 2 "system information posts"
expect_eq "$(tev_count_of cmd/config/upgrade_v2)" 1 "upgrade loads after the system information"

retried_after SendSettingsToTEV 60
expect_eq "$(tev_pairs_of SendSettingsToTEV "$WORK/SendSettingsToTEV.out")" \
  "proxy_authscheme=basic proxy_server=http://proxy.example:3128 runasu=backup " "the retried settings' data"
expect_eq "$(published_in SendSettingsToTEV | cut -d' ' -f1 | tr '\n' ' ')" "SendSettingsToTEV " \
  "commands of the settings chain"
expect_eq "$(tev_count_of cmd/property/set_v1)" 2 "settings posts"
tev_body_is cmd/property/set_v1 \
  '{"status": "0", "payload": {"system": [{"property": [{"proxy_server": "http://proxy.example:3128", "run_as_user": "backup"}]}]}}' \
  "the retried settings"

retried_after restorecomplete 30
expect_eq "$(published_in restorecomplete | cut -d' ' -f1 | tr '\n' ' ')" "restorecomplete LoadConfig ConfigLoaded " \
  "commands of the restore-complete chain"
expect_eq "$(tev_count_of cmd/system/restorecomplete)" 2 "restore-complete notices"
expect_eq "$(tev_count_of cmd/config/info_v3)" 1 "configuration loads after the restore-complete notice"

for name in SysInfo SendSettingsToTEV restorecomplete; do
  expect "$name: no retry pending after the delivered call" ! grep -q '^pending ' "$WORK/$name.out"
done
echo "tev retries: ok"
