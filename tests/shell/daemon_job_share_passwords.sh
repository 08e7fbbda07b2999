#!/bin/bash
# A job delivered by the Tev double whose data sources are shares named by
# mount descriptions (the recording mount program as the setting
# "mount_program"), their passwords holding a blank:
#   - a blank written bare cuts the source, as the description is read,
#     before a word that is no option, looks like one or is a letter group;
#     so does a quote that ends the source early (closed before the
#     password ends, or by a quote a backslash does not keep open): the task
#     is refused when the job is planned (the notice says why and how to
#     write the password instead) and no mount program runs for it;
#   - a blank or a quote in quotes or escaped, or written %20 or %22,
#     reaches the credentials file whole, and the program gets the share
#     without user and password;
#   - HOST:/PATH whose path holds an "@" is mounted as written;
#   - no piece of any password is in the daemon's output, in a file of its
#     home (the stored configuration aside), in the engine's arguments or in
#     the mount program's arguments;
#   - a credentials file that an earlier daemon left is gone once the daemon
#     has started.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/jobmanager/home.sh"
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml missing"

need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
start_tev_server
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT
export MOUNT_LOG=$WORK/mounts.log
: >"$MOUNT_LOG"
ln -s "$SRC/tests/shell/jobrun/record_mount.sh" "$WORK/mount"
ln -s "$SRC/tests/shell/jobrun/record_mount.sh" "$WORK/umount"
"$TT" config record "$TOVRI_HOME" Config "mount_program=$WORK/mount" "unmount_program=$WORK/umount" ||
  fail "could not record the mount programs"

# N, the mount description's source as written (each password PwNfront, a
# blank or a quote, PwNback), its type, and what the mount program gets
# after "-t TYPE" and the file's content; "refused-blank" or "refused-quote":
# no program, and the plan's notice says which cut the source and how to
# write the password instead.
TABLE='1|//u:Pw1front Pw1back@srv/one|cifs|refused-blank
2|"//u:Pw2front Pw2back@srv/two"|cifs|-o|credentials=FILE|--|//srv/two|MNT;username=u;password=Pw2front Pw2back;
3|//u:Pw3front` Pw3back@srv/three|cifs|-o|credentials=FILE|--|//srv/three|MNT;username=u;password=Pw3front Pw3back;
4|srv:/home/john@corp|nfs|--|srv:/home/john@corp|MNT;
5|//u:Pw5front%20Pw5back@srv/five|cifs|-o|credentials=FILE|--|//srv/five|MNT;username=u;password=Pw5front Pw5back;
6|"//u:Pw6front\"Pw6back@srv/six"|cifs|refused-quote
7|"//u:Pw7front" Pw7back@srv/seven|cifs|refused-quote
8|"smb://u:Pw8front\" Pw8back@srv/eight"|cifs|refused-quote
9|"u:Pw9front\" Pw9back@srv:/nine"|nfs|refused-quote
10|//u:Pw10front --x=Pw10back@srv/ten|cifs|refused-blank
11|//u:Pw11front -Pw11back@srv/t11|cifs|refused-blank
12|"//u:Pw12front`" Pw12back@srv/t12"|cifs|-o|credentials=FILE|--|//srv/t12|MNT;username=u;password=Pw12front" Pw12back;
13|//u:Pw13front%22Pw13back@srv/t13|cifs|-o|credentials=FILE|--|//srv/t13|MNT;username=u;password=Pw13front"Pw13back;
14|//u:Pw14front\ Pw14back@srv/t14|cifs|refused-blank'
python3 - "$TEV_DIR/config.yaml" "$WORK" "$PASS" "$TABLE" <<'PY'
import sys, yaml, os
path, work, job_pass, table = sys.argv[1:]
tasks = []
for row in table.splitlines():
    n, source, fs = row.split("|")[:3]
    os.makedirs("%s/mnt%s" % (work, n), exist_ok=True)
    tasks.append({"id": "t%s" % n, "task_type": "datasource",
                  "path": " --source=%s --target=%s/mnt%s --type=%s" % (source, work, n, fs),
                  "dst_path": "%s/slave/%s" % (work, n), "cache_location": "%s/cache/%s" % (work, n)})
payload = {"account_number": "A77", "dataapi_token": "Tok-3311", "bucket_age_limit": "1",
           "sync_logs": "false", "mode": "sync", "intertask_pause": "1",
           "job": [{"id": "J1", "name": "Sample", "type": "sync", "pass": job_pass, "tasks": tasks,
                    "schedule": [{"id": "when", "starttime": "03:17", "interval": "0"}]}]}
with open(path, "w") as out:
    yaml.safe_dump({"status": "0", "payload": payload}, out, default_flow_style=False)
PY
# A credentials file an earlier daemon left behind.
mkdir -p "$TOVRI_HOME"
printf 'username=u\npassword=Pw0front Pw0back\n' >"$TOVRI_HOME/mount-credentials-Left01"
chmod 600 "$TOVRI_HOME/mount-credentials-Left01"
start_daemon
expect "the credentials file an earlier daemon left is removed at its start" \
  test ! -e "$TOVRI_HOME/mount-credentials-Left01"
wait_until 120 eval '[ "$(tev_count_of cmd/config/info_v3)" -ge 1 ]' || fail "the delivery did not reach the daemon"
wait_until 120 grep -q 'mnt4' "$TOVRI_HOME/Config_job.yaml" || fail "the delivered job was not stored"
"$TT" queue send tovri_service_queue SyncNow >/dev/null
ended() { local r; r=$(job_record); [ "$r" != none ] && [ "${r%% *}" != 1 ]; }
wait_until 600 ended || fail "the job's run did not end: $(job_record); $(daemon_trace | tail -n 20)"
stop_daemon
PID=

# The mount program's calls: "ARGS;CONTENT" per source, in call order.
calls=$(awk -F'|' -v work="$WORK" '
  /^mount\|/ { if (line != "") print line; sub(/^mount\|-t\|[^|]*\|/, ""); gsub(work "/mnt[0-9]+", "MNT"); line = $0 ";"; next }
  /^credentials\|/ { sub(/^credentials\|[^|]*\|[^|]*\|[^|]*\|/, ""); line = line $0 }
  END { if (line != "") print line }' "$MOUNT_LOG" | sed 's/credentials=[^|]*/credentials=FILE/')
blank='the mount description is refused: a blank cuts its source, so the source'"'"'s password would not reach the credentials file whole (a blank of the password is written %20)'
quote='the mount description is refused: a double quote ends its source early, so the source'"'"'s password would not reach the credentials file whole (a double quote of the password is written %22, a blank %20)'
cat "$TOVRI_HOME"/Logs/*.log >"$WORK/logs" 2>/dev/null || true
while IFS='|' read -r n source fs outcome; do
  if [ "${outcome#refused-}" != "$outcome" ]; then
    expect_eq "$(awk -F'|' -v t="$WORK/mnt$n" '$NF == t' "$MOUNT_LOG")" "" "task $n ($source): no mount program run"
    reason=$blank
    [ "$outcome" = refused-blank ] || reason=$quote
    expect --show "$WORK/logs" "task $n ($source): refused when the job is planned, with its reason" \
      grep -qF "task t$n of job J1 is not run: $reason" "$WORK/logs"
  else
    expect "task $n ($source): the mount program's arguments and credentials [$outcome]" \
      grep -qxF -- "$outcome" <<<"$calls"
  fi
done <<<"$TABLE"
expect_eq "$(grep -c '^mount|' "$MOUNT_LOG")" "$(grep -vc '|refused-' <<<"$TABLE")" \
  "one mount for each share but the refused ones"

leaks() {  # the places where a piece of a password shows, one a line
  {
    grep -EHo 'Pw[0-9]+(front|back)' "$WORK/daemon.out" "$TEV_LOG" "$ENGINE_LOG" 2>/dev/null
    grep -v '^credentials|' "$MOUNT_LOG" | grep -EHo 'Pw[0-9]+(front|back)'
    find "$TOVRI_HOME" "$WORK/cache" "$WORK/slave" -type f ! -name 'Config*.yaml' -print0 2>/dev/null |
      xargs -0 -r grep -EHo 'Pw[0-9]+(front|back)'
    find "$WORK/slave" "$WORK/cache" 2>/dev/null | grep -Eo 'Pw[0-9]+(front|back)'
  } | sort | uniq -c
}
expect_eq "$(leaks)" "" "no piece of a password in the daemon's output, home, engine's or mount program's arguments"
