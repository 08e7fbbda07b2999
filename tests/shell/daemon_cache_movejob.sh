#!/bin/bash
# A cache move by a cache request job (type "MoveCache") in the stored
# configuration,
# with the daemon, the real engine and Apache over TLS. J1 syncs a folder
# (T1) with its cache in cacheA; then its "cache_location" becomes cacheB
# and the cache request job a "MoveCache" adds to the configuration moves
# T1's cache (the engine's cache paths, the volume folder "127" behind each)
# from cacheA to cacheB:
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
# configure CACHE-LOCATION [MOVE-FROM MOVE-TO]: J1, and with a move the
# cache request job of T1's path, as a "MoveCache" command adds it.
configure() {
  local move=
  [ $# -lt 3 ] || move="
- node_id: move_cache
  node_type: job
  type: MoveCache
  child:
    - node_id: path
      node_type: tasks
      path: $ONE
      old_cache_location: $2
      new_cache_location: $3"
  cloud_config "$(cloud_job J1 2 "    - node_id: T1
      node_type: tasks
      path: $ONE
      task_type: datasource
      manifest: input_output
      host: \"$HOST\"
      cache_location: $1")$move"
  [ -z "$move" ] || sed -i 's/^  - J1$/  - J1\n  - move_cache/' "$TOVRI_HOME/Config.yaml"
}

# ---- J1 runs with its cache in cacheA ----
configure "$WORK/cacheA"
start_daemon
sync_now_and_wait J1
expect_eq "$run_state" "2 0" "J1's first run ($(task_records | tr '\n' ';'))"
expect_next_job "table datasource#$ONE#127 -> $CACHE_A <- $ONE" "NextJob after the first run"
# A manifest's lock file stays where the run left it.
current() { manifests "$1" | grep -v '_lock$' || true; }
MANIFESTS=$(current "$CACHE_A")
[ -n "$MANIFESTS" ] || fail "no manifest of T1"

# ---- the cache location changes, and a cache request job moves the cache ----
stop_daemon
configure "$WORK/cacheB" "$CACHE_A/127" "$CACHE_B/127"
rm -f "$TOVRI_HOME"/Logs/ktest-*.log
start_daemon
await_run move_cache none
expect_eq "$run_state" "2 0" "the move job's run ($(task_records move_cache | tr '\n' ';'))"
expect_eq "$(current "$CACHE_B")" "$MANIFESTS" "T1's manifests at cacheB"
expect_eq "$(current "$CACHE_A")" "" "no manifest left at cacheA"
expect_next_job "table datasource#$ONE#127 -> $CACHE_B <- $ONE" "NextJob after the move job"

# ---- J1's next run ----
sync_now_and_wait J1
expect_eq "$run_state" "2 0" "J1's run after the move ($(task_records | tr '\n' ';'))"
action=$(task_action 10_)
expect "T1 syncs with its cache at cacheB: $action" grep -qF -- " --cache_path=\"$CACHE_B\" " <<<"$action"
expect "no cache move in J1's run" ! eval 'ktest | grep -q "^task_hashid=move_cache_"'
expect_eq "$(next_job)" "table datasource#$ONE#127 -> $CACHE_B <- $ONE" "NextJob after J1's run"
expect_eq "$(current "$CACHE_A")" "" "cacheA stays empty"
stop_daemon
echo ok
