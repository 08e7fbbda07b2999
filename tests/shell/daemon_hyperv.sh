# The Hyper-V server listing run by the daemon (-d --testlog, a test home),
# against stand-ins of the PowerShell program ($APP/PowerShell.exe,
# standins/powershell.py) and of the helper script
# ($APP/scripts/HyperVtool.ps1, standins/hypervtool.py):
#   - "hv_sinfo_request" on tovri_test_input_queue starts PowerShell.exe with
#     -NonInteractive -ExecutionPolicy Unrestricted -File
#     APP/scripts/HyperVtool.ps1 -op listvms (then the runner's own pieces);
#     11 machines arrive as two "hv_sinfo_delivery" in the ktest log, the
#     second with "complete";
#   - a listing cut short by exit status 3: what was listed is still
#     delivered, with "complete", and the listing task FAILED.
. "$(dirname "$0")/lib.sh"

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home STANDIN_DIR=$WORK/standin
STANDINS=$SRC/tests/shell/standins
mkdir -p "$TOVRI_HOME" "$STANDIN_DIR" "$APP/scripts"
ln -s "$STANDINS/powershell.py" "$APP/PowerShell.exe"
ln -s "$STANDINS/hypervtool.py" "$APP/scripts/HyperVtool.ps1"
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT

# listing COUNT: a server listing of COUNT machines.
listing() {
  python3 - "$1" <<'PY'
import sys
print("Server Properties:\n  OS Name=Windows Server 2019\nVirtual Machines:")
for i in range(int(sys.argv[1])):
    print(f"uuid=u-{i}\n  name=vm {i}\n  generation=2\n  firstdrive=C:\\\n  OSName=Linux")
PY
}
# The ktest log's commands NAME, one a line: their "key=value" lines joined
# by spaces.
commands_of() {
  ktest | awk -v n="$1" '
    /^1.0$/ { if (inside) print line; inside = 0; getline name; if (name == n) { inside = 1; line = "" } next }
    inside { line = line (line == "" ? "" : " ") $0 }
    END { if (inside) print line }'
}
# "MACHINES complete|-" for each "hv_sinfo_delivery", in order.
deliveries() {
  commands_of hv_sinfo_delivery | awk '{ n = 0; c = "-"; for (i = 1; i <= NF; i++) { if ($i ~ /^vmuuid[0-9]=/) n++; if ($i ~ /^complete=/) c = "complete" } print n, c }'
}
# The states of the listing task reported in "TaskState", in order.
listing_states() {
  commands_of TaskState | awk '/task_hashid=HyperV Server Info/ { for (i = 1; i <= NF; i++) if ($i ~ /^state=/) print substr($i, 7) }' | tr '\n' ' '
}
argv_of() { tr '\0' ' ' <"$STANDIN_DIR/$1.argv"; }

daemon_start

# ---- a listing of 11 machines ----
listing 11 >"$STANDIN_DIR/listvms.out"
"$TT" queue send tovri_test_input_queue hv_sinfo_request
wait_until 120 eval '[ "$(deliveries | grep -c complete)" -ge 1 ]' ||
  fail "no complete listing: $(ktest | ktest_names | tr '\n' ' ')"
expect_eq "$(argv_of PowerShell.1 | cut -d' ' -f1-8)" \
  "$APP/PowerShell.exe -NonInteractive -ExecutionPolicy Unrestricted -File $APP/scripts/HyperVtool.ps1 -op listvms" \
  "PowerShell's vector"
expect_eq "$(argv_of HyperVtool.1 | cut -d' ' -f1-3)" "$APP/scripts/HyperVtool.ps1 -op listvms" "the script's vector"
expect_eq "$(deliveries)" "10 -
1 complete" "11 machines: two deliveries"

# ---- a listing cut short ----
listing 3 >"$STANDIN_DIR/listvms.out"
echo 3 >"$STANDIN_DIR/listvms.exit"
"$TT" queue send tovri_test_input_queue hv_sinfo_request
wait_until 120 eval '[ "$(deliveries | grep -c complete)" -ge 2 ]' ||
  fail "no delivery of the cut listing: $(ktest | ktest_names | tr '\n' ' ')"
expect "the second listing ran" test -e "$STANDIN_DIR/HyperVtool.2.argv"
expect_eq "$(deliveries | tail -n 1)" "3 complete" "exit 3: what was listed, with complete"
wait_until 120 eval 'listing_states | grep -q 5' || true
expect_eq "$(listing_states | awk '{ print $NF }')" 5 "exit 3: the listing FAILED ($(listing_states))"
daemon_stop
echo ok
