#!/bin/bash
# A source folder whose name holds a backslash (and a vertical bar), planned
# as a job's task against a stock Apache over TLS: the planned destination
# address escapes the backslash (%5c), the engine run with the planned
# arguments backs the folder up under its own name (the files arrive byte
# for byte in a folder named as the source), and a restore from that address
# gives the tree back.
. "$(dirname "$0")/lib.sh"
command -v openssl >/dev/null || skip "no openssl"
SYNC=$BIN/TovriHarbor_Sync
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
"$SRC/tests/dav/test-ca.sh" "$WORK/ca" >/dev/null 2>&1 || fail "the test CA could not be made"
start_dav_apache --ssl "$WORK/ca/server.pem" "$WORK/ca/server.key"
hostport=${DAV_URL#https://}
hostport=${hostport%%/*}

src='w|e\ird'
mkdir -p "$WORK/data/$src/sub"
head -c 3000 /dev/urandom >"$WORK/data/$src/f"
echo inner >"$WORK/data/$src/sub/g"
cat >"$WORK/job.yaml" <<EOF
- node_id: J
  node_type: job
  type: sync
  host: "$hostport"
  user: ann
  pass: pw
  dst_prefix: /dav
  child:
    - node_id: T1
      node_type: tasks
      order: "1"
      path: '$WORK/data/$src'
      task_type: datasource
      manifest: none
EOF
mkdir -p "$WORK/args"
"$TT" plan --stamp 1700000000 --set mode=sync --set sync_logs=false --argfiles "$WORK/args" "$WORK/job.yaml" \
  >"$WORK/plan.out" 2>&1 || fail "plan: $(cat "$WORK/plan.out")"
args=$WORK/args/T1.args
[ -f "$args" ] || fail "no argument file: $(cat "$WORK/plan.out")"
slave=$(sed -n 's/^--slave=//p' "$args")
expect_eq "${slave#https://ann:pw@"$hostport"}" "/dav$WORK/data/w%7ce%5cird" "the planned destination escapes the name"

set +e
timeout 300 "$SYNC" --config_file "$args" --disable_ipc --certpath "$WORK/ca/ca.pem" --no_hardlink_support \
  >"$WORK/run.out" 2>&1
rc=$?
set -e
expect --show "$WORK/run.out" "the backup ends well" test "$rc" = 0
stored=$DAV_DIR/data$WORK/data/$src
expect "the file arrives under the folder's own name" cmp "$stored/f" "$WORK/data/$src/f"
expect_eq "$(cat "$stored/sub/g" 2>&1)" inner "the inner file arrives"

# A restore from the planned address.
mkdir "$WORK/restore"
set +e
timeout 300 "$SYNC" --disable_ipc --certpath "$WORK/ca/ca.pem" --no_hardlink_support -m "$slave" \
  -s "$WORK/restore/" >"$WORK/restore.out" 2>&1
rc=$?
set -e
expect --show "$WORK/restore.out" "the restore ends well" test "$rc" = 0
expect "the restore equals the source" diff -r "$WORK/data/$src" "$WORK/restore"
echo ok
