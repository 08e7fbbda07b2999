#!/bin/bash
# A cache move by a cache request job ("MoveCache" on the daemon's inbox),
# with the daemon, the real engine and Apache over TLS. J1 syncs a folder
# (T1) with its cache in cacheA; then its "cache_location" becomes cacheB
# and a "MoveCache" moves T1's cache (the engine's cache paths, the volume
# folder "127" behind each) from cacheA to cacheB:
#   - the move job ends, T1's manifests are at cacheB only, and the cache
#     table ("cache_maintenance_2" in "NextJob") names cacheB;
#   - J1's next run syncs with the cache at cacheB, where its manifest is,
#     and its "Cache Maintenance" moves nothing.
. "$(dirname "$0")/jobmanager/cloud.sh"

need_no_daemon
cloud_home
ONE=$WORK/one
mkdir -p "$ONE/sub"
for i in 1 2 3; do head -c $((i * 2011)) /dev/urandom >"$ONE/f$i"; done
echo leaf >"$ONE/sub/leaf"
CACHE_A=$WORK/cacheA/TovriHarbor/cache
CACHE_B=$WORK/cacheB/TovriHarbor/cache
configure() {  # CACHE-LOCATION
  cloud_config "$(cloud_job J1 2 "    - node_id: T1
      node_type: tasks
      path: $ONE
      task_type: datasource
      manifest: input_output
      host: \"$HOST\"
      cache_location: $1")"
}

# ---- J1 runs with its cache in cacheA ----
configure "$WORK/cacheA"
start_daemon
sync_now_and_wait J1
expect_eq "$run_state" "2 0" "J1's first run ($(task_records | tr '\n' ';'))"
expect_eq "$(next_job)" "table datasource#$ONE#127 -> $CACHE_A <- $ONE" "NextJob after the first run"
MANIFESTS=$(manifests "$CACHE_A")
[ -n "$MANIFESTS" ] || fail "no manifest of T1"

# ---- the cache location changes, and a cache request job moves the cache ----
stop_daemon
configure "$WORK/cacheB"
rm -f "$TOVRI_HOME"/Logs/ktest-*.log
start_daemon
"$TT" queue send tovri_service_queue MoveCache "path=$ONE" "old_cache_location=$CACHE_A/127" \
  "new_cache_location=$CACHE_B/127" >/dev/null
wait_until 120 eval '[ "$(last_run move_cache)" != none ]' || fail "the move job did not end: $(daemon_trace)"
expect_eq "$(last_run move_cache | cut -d' ' -f1-2)" "2 0" "the move job's run ($(task_records | tr '\n' ';'))"
expect_eq "$(manifests "$CACHE_B")" "$MANIFESTS" "T1's manifests at cacheB"
expect_eq "$(manifests "$CACHE_A")" "" "no manifest left at cacheA"
expect_eq "$(next_job)" "table datasource#$ONE#127 -> $CACHE_B <- $ONE" "NextJob after the move job"

# ---- J1's next run ----
sync_now_and_wait J1
expect_eq "$run_state" "2 0" "J1's run after the move ($(task_records | tr '\n' ';'))"
action=$(task_action 10_)
expect "T1 syncs with its cache at cacheB: $action" grep -qF -- " --cache_path=\"$CACHE_B\" " <<<"$action"
expect "no cache move in J1's run" ! eval 'ktest | grep -q "^task_hashid=move_cache_"'
expect_eq "$(next_job)" "table datasource#$ONE#127 -> $CACHE_B <- $ONE" "NextJob after J1's run"
expect_eq "$(manifests "$CACHE_A")" "" "cacheA stays empty"
stop_daemon
echo ok
