# The command-line client against the daemon (foreground, ktest log, a test
# home) and the Tev double, with a listener on tovri_client_queue as the
# desktop user interface:
#   - "-r alice,-,box1" with the password on standard input: "Registration
#     succeeded" and the address to configure the system, exit 0; the
#     password reaches register/system_v3 (without "reply_queue") and lies in
#     no file of the home;
#   - "-g r": "Registered as system box1" from the delivered configuration,
#     also for another user of the daemon's queue group;
#   - "-c" says what it did: the daemon reloaded the configuration files of
#     its home (one job), the management server was not asked;
#   - "-s" runs the delivered job (its engine a double held 6 s) and says it
#     starts, a second "-s" during the run that a job is already running;
#     "-g s" during it shows "... is Running", after it the job's last state;
#   - the desktop's queue gets none of the client's answers; no reply queue
#     is left;
#   - "-g r" of a system with its id and key but no name yet (Tev refusing
#     every call): "No system registered ", exit 0, never "Unregistered".
. "$(dirname "$0")/lib.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"
need_no_daemon
use_app_dir
mkdir -p "$APP/scripts"
cp "$SRC"/scripts/app/* "$APP/scripts/"
cp "$SRC/tests/shell/jobmanager/engine_double.sh" "$APP/TovriHarbor_Sync"
export ENGINE_TT=$TT ENGINE_LOG=$WORK/engine.log
echo 6 >"$ENGINE_LOG.hold"
export TOVRI_HOME=$WORK/home
start_tev_server
"$TT" config record "$TOVRI_HOME" System "syshello_delay=0-0" || fail "could not record syshello_delay"
TM=$BIN/tovrimessage
PASSWORD=Alice-Pw-6604
mkdir -p "$WORK/tree/sub" "$WORK/copy"
for i in 1 2 3; do head -c $((i * 1000)) /dev/urandom >"$WORK/tree/f$i"; done
echo leaf >"$WORK/tree/sub/leaf.txt"
cat >"$TEV_DIR/config.yaml" <<YAML
status: "0"
payload:
  system_name: box1
  sync_logs: "false"
  intertask_pause: "1"
  job:
    - id: J1
      name: Delivered
      type: sync
      tasks:
        - id: T1
          path: $WORK/tree
          dst_path: $WORK/copy
          task_type: datasource
          cache_location: $WORK/cache
      schedule:
        - id: S1
          starttime: "03:17"
          interval: "0"
YAML

PID= UI_PID=
trap 'kill $PID $UI_PID 2>/dev/null || true; tev_cleanup' EXIT
start_ui_listener
daemon_start
expect "the start asks for credentials" wait_until 120 ui_has RequestCredentials

# run NAME STATUS ARGS...: the client, standard input from $WORK/stdin when it
# exists, output in $WORK/out and $WORK/err.
run() {
  local name=$1 want=$2 status=0 input=/dev/null
  shift 2
  [ ! -e "$WORK/stdin" ] || input=$WORK/stdin
  "$TM" "$@" <"$input" >"$WORK/out" 2>"$WORK/err" || status=$?
  expect_eq "$status" "$want" "$name: exit status
$(cat "$WORK/out" "$WORK/err")"
}
out_has() { grep -qxF -- "$1" "$WORK/out"; }

# ---- registration ----
echo "$PASSWORD" >"$WORK/stdin"
run "-r alice,-,box1" 0 -w 30 -r alice,-,box1
rm -f "$WORK/stdin"
expect "-r: succeeded" out_has "Registration succeeded"
expect "-r: the address to configure the system" out_has "https://tev.tovriharbor.example/systems/S-double-1"
body=$(tev_request_of cmd/register/system_v3 | jq -r .body)
expect "the password reached register/system_v3" grep -qF -- "$PASSWORD" <<<"$body"
expect "register/system_v3 without reply_queue" ! grep -q reply_queue <<<"$body"
expect "the password in no file of the home" ! grep -rqF -- "$PASSWORD" "$TOVRI_HOME"
expect "the configuration is delivered" wait_until 120 has_name ConfigReady

# ---- registration status ----
run "-g r" 0 -w 20 -g r
expect "-g r: registered" out_has "Registered as system box1"

# Another user of the daemon's queue group asks from a reply queue of its own.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  status=0
  TM_OTHER=$(other_user_copy tovrimessage) || fail "could not copy the client for another user"
  setpriv --reuid=nobody --regid="$(id -g)" --clear-groups env -u TOVRI_HOME HOME=/tmp "$TM_OTHER" -w 20 -g r \
    </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
  expect_eq "$status" 0 "-g r by another member of the queue group: exit status
$(cat "$WORK/out" "$WORK/err")"
  expect "-g r by another member of the queue group: answered" out_has "Registered as system box1"
fi

# ---- a run ----
expect "the delivered job is stored" wait_until 120 grep -q "node_id: J1" "$TOVRI_HOME/Config_job.yaml"
run "-c" 0 -w 20 -c
expect "-c: sending" out_has "Sending command DEBUG_ReloadReg"
expect --show "$WORK/out" "-c: what the daemon reloaded" out_has "Reloaded the configuration files in $TOVRI_HOME: 1 job."
expect --show "$WORK/out" "-c: the server is not asked" grep -q "^The management server is not asked" "$WORK/out"
run "-s" 0 -w 20 -s
expect "-s: sending" out_has "Sending command SyncNow"
expect --show "$WORK/out" "-s: the job starts" grep -qx 'Starting job ".*"\.' "$WORK/out"
expect "the engine starts" wait_until 120 grep -q '^start' "$ENGINE_LOG"
run "-s during the run" 0 -w 20 -s
expect --show "$WORK/out" "-s during the run: a job is already running" \
  out_has "A job is already running or about to start; no other job was started."
run "-g s during the run" 0 -w 20 -g s
expect --show "$WORK/out" "-g s during the run: running" grep -q "is Running" "$WORK/out"
expect "the engine ends" wait_until 120 grep -q '^end' "$ENGINE_LOG"
expect "the tree copied" wait_until 120 diff -r "$WORK/tree" "$WORK/copy"
# The job ends after its task (and the pause after it): until the status says so.
shown_ended() { "$TM" -w 20 -g s >"$WORK/status" 2>&1 && ! grep -q "is Running" "$WORK/status"; }
wait_until 120 shown_ended || true
run "-g s after the run" 0 -w 20 -g s
expect --show "$WORK/out" "-g s after the run: no longer running" ! grep -q "is Running" "$WORK/out"

# ---- the desktop's queue and the reply queues ----
for name in UIJobSummaryResp UIRegistrationResp DisplayURL UIRequestResp; do
  expect_eq "$(ui_count $name)" 0 "no $name on the desktop's queue"
done
expect_eq "$(ls /dev/shm | grep -c '^tovri_client_queue\.' || true)" 0 "no reply queue left"
daemon_stop
expect_eq "$STOP_STATUS" 0 "the daemon's exit status"

# ---- registration status of a system that has no name yet ----
export TOVRI_HOME=$WORK/home-unnamed
mkdir -p -m 0700 "$TOVRI_HOME"
home_identity S-unnamed unnamed-key
"$TT" config record "$TOVRI_HOME" Config "cmd_server=$TEV_REFUSING_SERVER" || fail "could not record cmd_server"
daemon_start
run "-g r without a name" 0 -w 20 -g r
expect "-g r without a name: the configuration's answer" out_has "No system registered "
expect --show "$WORK/out" "-g r without a name: not called unregistered" ! grep -qx Unregistered "$WORK/out"
daemon_stop
expect_eq "$STOP_STATUS" 0 "the second daemon's exit status"
