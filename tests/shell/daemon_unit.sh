# The shipped systemd unit: forking, reload by SIGHUP, stop by SIGTERM, mask
# 022, the queue group as a commented setting; accepted by systemd-analyze.
. "$(dirname "$0")/lib.sh"

UNIT=$SRC/packaging/systemd/TovriHarbor.service
value() { sed -n "s/^$1=//p" "$UNIT"; }
expect_eq "$(value Type)" forking "Type"
expect_eq "$(value ExecReload)" '/bin/kill -HUP $MAINPID' "ExecReload"
expect_eq "$(value KillSignal)" SIGTERM "KillSignal"
expect_eq "$(value UMask)" 0022 "UMask"
grep -q '^#Environment=TOVRI_QUEUE_GROUP=' "$UNIT" || fail "no commented queue group"

command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"
# The unit names its installed path; verify a copy that points at this build.
sed "s|^ExecStart=.*|ExecStart=$BIN/TovriHarbor|" "$UNIT" >"$WORK/TovriHarbor.service"
out=$(systemd-analyze verify "$WORK/TovriHarbor.service" 2>&1) || status=$?
if [ "${status:-0}" != 0 ]; then
  # Without a running systemd (containers) verify cannot load units at all.
  echo "$out" | grep -qiE 'Failed to (connect|initialize manager|setup)|System has not been booted' &&
    skip "systemd-analyze cannot run here: $out"
  fail "systemd-analyze: $out"
fi
echo "$out" | grep -i "TovriHarbor.service" && fail "systemd-analyze warns: $out"
echo ok
