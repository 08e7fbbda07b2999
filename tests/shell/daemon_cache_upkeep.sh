#!/bin/bash
# The caches of two cloud jobs between runs, with the daemon, the real
# engine and Apache over TLS with Basic authentication. J1 syncs a folder
# whose name holds "|" and "\" (T1; its copy on the storage has a plain
# name), J2 another folder (T12); both keep their caches in one cache
# location.
#   - J2 runs: the cache table ("cache_maintenance_2" in "NextJob", read with
#     python3-yaml) holds T12's cache;
#   - with the requests "T1:cloud:manifest" and "T12:cloud:manifest" pending
#     J1 runs (daemon restarted): T1 rebuilds its manifest (manifest mode
#     "output_only"), its request is gone afterwards, T12's (another job's
#     task) stays; J1 removes nothing of J2's cache; the table holds both;
#   - T1's "cache_location" changed (daemon restarted, the table read back,
#     the folder name intact): T1 syncs with its cache where it lies, then
#     "Cache Maintenance" moves it (--move_cache --old_cache_path); T1's
#     manifests are only at the new place, the table names it there, and
#     J2's cache stays where it was.
. "$(dirname "$0")/jobmanager/cloud.sh"

need_no_daemon
cloud_home
ONE=$WORK/one\|a\\b
TWO=$WORK/two
for d in "$ONE" "$TWO"; do
  mkdir -p "$d/sub"
  for i in 1 2 3; do head -c $((i * 2011)) /dev/urandom >"$d/f$i"; done
  echo leaf >"$d/sub/leaf"
done
CACHE_A=$WORK/cacheA/TovriHarbor/cache
CACHE_B=$WORK/cacheB/TovriHarbor/cache
# configure J1-CACHE-LOCATION J1-OFFSET J2-OFFSET: both jobs; the one due
# first is the one "SyncNow" starts.
configure() {
  cloud_config "$(cloud_job J1 "$2" "    - node_id: T1
      node_type: tasks
      path: '$ONE'
      dst_path: $WORK/one-copy
      task_type: datasource
      manifest: input_output
      host: \"$HOST\"
      cache_location: $1")
$(cloud_job J2 "$3" "    - node_id: T12
      node_type: tasks
      path: $TWO
      task_type: datasource
      manifest: input_output
      host: \"$HOST\"
      cache_location: $WORK/cacheA")"
}
restart() {
  stop_daemon
  rm -f "$TOVRI_HOME"/Logs/ktest-*.log
  start_daemon
}

# ---- J2 runs ----
configure "$WORK/cacheA" 3 2
start_daemon
sync_now_and_wait J2
expect_eq "$run_state" "2 0" "J2's run ($(task_records J2 | tr '\n' ';'))"
expect_next_job "table datasource#$TWO#127 -> $CACHE_A <- $TWO" "NextJob after J2"
[ -n "$(manifests "$CACHE_A")" ] || fail "no manifest of J2"
TWO_MANIFESTS=$(manifests "$CACHE_A")

# ---- J1 runs with requests pending ----
stop_daemon
python3 - "$TOVRI_HOME/NextJob.yaml" <<'PY'
import sys, yaml
path = sys.argv[1]
group = yaml.safe_load(open(path)) or {}
group["cache_removal"] = ["T1:cloud:manifest", "T12:cloud:manifest"]
yaml.safe_dump(group, open(path, "w"), default_flow_style=False)
PY
configure "$WORK/cacheA" 2 3
restart
sync_now_and_wait J1
expect_eq "$run_state" "2 0" "J1's first run ($(task_records | tr '\n' ';'))"
case $(task_action 10_) in
  *' --manifest_mode="output_only" '*) ;;
  *) fail "T1 did not rebuild its manifest: $(task_action 10_)" ;;
esac
expect_next_job "request T12:cloud:manifest
table datasource#$ONE#127 -> $CACHE_A <- $ONE
table datasource#$TWO#127 -> $CACHE_A <- $TWO" "NextJob after J1's first run"
if ktest | grep -q '^task_hashid=remove_cache_'; then fail "J1 removed a cache of J2"; fi
for m in $TWO_MANIFESTS; do [ -f "$CACHE_A/127/manifest/$m" ] || fail "J2's manifest $m is gone"; done
diff -r --exclude=.DAV "$ONE" "$(remote "$WORK/one-copy")" >&2 || fail "Apache's copy of T1"

# ---- T1's cache location changed ----
configure "$WORK/cacheB" 2 3
restart
sync_now_and_wait J1
expect_eq "$run_state" "2 0" "J1's second run ($(task_records | tr '\n' ';'))"
case $(task_action 10_) in
  *" --cache_path=\"$CACHE_A\" "*) ;;
  *) fail "T1 did not sync with its cache where it lay: $(task_action 10_)" ;;
esac
move=$(task_action move_cache_)
case $move in
  *" --move_cache "*) ;;
  *) fail "no cache move: $move" ;;
esac
case $move in
  *" --cache_path=\"$CACHE_B\" "*" --old_cache_path=\"$CACHE_A\""*) ;;
  *) fail "cache move places: $move" ;;
esac
expect_eq "$(manifests "$CACHE_A")" "$TWO_MANIFESTS" "manifests at the old place (J2's only)"
[ -n "$(manifests "$CACHE_B")" ] || fail "no manifest at the new place"
for m in $(manifests "$CACHE_B"); do
  case $m in *two*) fail "J2's manifest $m moved" ;; esac
done
expect_next_job "request T12:cloud:manifest
table datasource#$ONE#127 -> $CACHE_B <- $ONE
table datasource#$TWO#127 -> $CACHE_A <- $TWO" "NextJob after the move"
stop_daemon
echo ok
