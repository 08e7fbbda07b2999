# scripts/job-enrolled, the main job's enrolled part, with the queues to
# itself: it exits 0 with the system enrolled and registered as box1 through
# the command-line client, the delivered job shown under its title running
# and then ended, the customer log shown without a task said not to run (the
# job's one task ran), the trees equal and the five bucket types of the job's
# run listed; it leaves none of the three servers running and no reply queue
# behind. Its own lines say what it did: the tree's files and bytes, the
# run's summary, exit code and time.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"
[ -x /usr/sbin/apache2 ] || skip "no Apache HTTP Server"
need_no_daemon
export JOB_BIN=$BIN TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"
chmod 0711 "$WORK"

status=0
timeout 600 "$SRC/scripts/job-enrolled" >"$WORK/out" 2>&1 || status=$?
expect_eq "$status" 0 "exit status
$(tail -n 30 "$WORK/out")"
has() { grep -qxF -- "$1" "$WORK/out"; }
expect "enrolled" has "Registration succeeded"
expect "registered as box1" has "Registered as system box1"
expect "SyncNow sent" has "Sending command SyncNow"
expect --show "$WORK/out" "running under its title during the run" has "Standard Sync is Running"
expect --show "$WORK/out" "completed under its title after the run" grep -qx "Completed Standard Sync *" "$WORK/out"
awk '/^== the customer log$/ { on = 1; next } /^== / { on = 0 } on' "$WORK/out" >"$WORK/customer"
expect --show "$WORK/out" "the customer log shown" grep -q . "$WORK/customer"
expect --show "$WORK/customer" "no task said not to run in the customer log" ! grep -q "is not run" "$WORK/customer"
# the listing: the lines after its heading, up to the next line that is no
# bucket type
awk '/^== bucket types the double was asked to open$/ { on = 1; next } on && !/^[a-z_]+_v[0-9]+$/ { on = 0 } on' \
  "$WORK/out" >"$WORK/listed"
for type in job_log_v1 job_stats_v1 job_summary_v1 task_log_v1 task_stats_v1; do
  expect --show "$WORK/out" "bucket type $type listed" grep -qxF "$type" "$WORK/listed"
done
expect "trees equal" has "trees equal"
expect --show "$WORK/out" "the tree's files and bytes" has "The tree: 7 files, 614417 bytes"
expect --show "$WORK/out" "the run's summary, exit code and time" \
  grep -Eqx "The job's run: 10 processed, 10 synced, 0 deleted \(exit code 0\) in [0-9]+ s" "$WORK/out"
expect "no password shown" ! grep -q "Alice-Enrol-3381" "$WORK/out"
expect "no daemon left" test -z "$(pgrep -x TovriHarbor || true)"
expect "no Apache left" test -z "$(pgrep -f "$TMPDIR/.*apache" || true)"
expect "no Tev double left" test -z "$(pgrep -f tev_server.py || true)"
expect_eq "$(ls /dev/shm | grep -c '^tovri_client_queue\.' || true)" 0 "no reply queue left"
expect "the temporary folder removed" test -z "$(ls "$TMPDIR")"
