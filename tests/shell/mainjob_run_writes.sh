#!/bin/bash
# What the README's first command and the programs' answers write outside a
# home, as root without TOVRI_HOME, over overlays of /etc and /var in a
# mount namespace of the test's own (the programs' machine folders hidden
# first, so that a folder made shows even where the machine has one):
# scripts/run's version lines (its packages, build and jobs stood in for)
# write nothing there; the daemon's -V and the client's --help nothing
# either; the engine's --version makes its private folder, empty (it reads
# its group "Debug" there before its options), and its --help that folder
# and its five daily logs, which say that it ends.
. "$(dirname "$0")/lib.sh"
need_overlays
unset TOVRI_HOME

# A tree whose scripts/run is the real one and whose other scripts stand in:
# no packages, no build, jobs that only say they ran; build/bin is this
# build's.
TREE=$WORK/tree
mkdir -p "$TREE/scripts" "$TREE/build"
cp "$SRC/scripts/run" "$TREE/scripts/run"
for s in install-deps build job-local job-enrolled job-webdav; do
  printf '#!/bin/sh\necho "%s stood in for"\n' "$s" >"$TREE/scripts/$s"
  chmod +x "$TREE/scripts/$s"
done
ln -s "$BIN" "$TREE/build/bin"

today=$(date +%Y-%m-%d)
(cd "$TREE" && machine_writes scripts/run) >"$WORK/run.written"
expect --show "$WORK/cmd.out" "scripts/run's status" test "$(cat "$WORK/cmd.status")" = 0
expect_eq "$(cat "$WORK/run.written")" "" "what scripts/run wrote in /etc and /var"
expect --show "$WORK/cmd.out" "the engine's version line" grep -q "^TovriHarbor_Sync --version (version): Version: " \
  "$WORK/cmd.out"
expect --show "$WORK/cmd.out" "the verdict" grep -qx "main job: all passed (logs in build/run/)" "$WORK/cmd.out"

# PROGRAM OPTION | status | what it writes (one "|"-joined line)
logs="f /var/log/TovriHarbor/diff-$today.log|f /var/log/TovriHarbor/rawsync-$today.log"
logs="$logs|f /var/log/TovriHarbor/symlink-$today.log|f /var/log/TovriHarbor/sync-$today.log"
logs="$logs|f /var/log/TovriHarbor/unsupported-$today.log"
while IFS='|' read -r call want_status want; do
  read -r program option <<<"$call"
  written=$(cd "$WORK" && machine_writes "$BIN/$program" "$option" | paste -sd '|')
  expect_eq "$(cat "$WORK/cmd.status")" "$want_status" "$call: status"
  expect_eq "$written" "$want" "$call: what it wrote in /etc and /var"
done <<EOF
TovriHarbor -V|1|
tovrimessage --help|0|
TovriHarbor_Sync --version|0|d /etc/TovriHarbor_Sync
TovriHarbor_Sync --help|0|d /etc/TovriHarbor_Sync|d /var/log/TovriHarbor|$logs
EOF
