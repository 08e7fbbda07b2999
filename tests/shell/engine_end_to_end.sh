# The sync engine end to end on a generated tree: the backup equals the
# source (diff -r, and rsync's checksum dry run lists nothing); an unchanged
# rerun syncs nothing and touches nothing (ctimes kept); a run killed with
# kill -9 at a few random points converges on the rerun.
. "$(dirname "$0")/lib.sh"

command -v rsync >/dev/null || skip "rsync is not installed"
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

engine() {
  set +e
  "$ENGINE" --disable_ipc --master m --slave s --cache_path cache "$@" >out 2>&1
  rc=$?
  set -e
}
# converged WHEN: the slave equals the master, and no temporary object of
# the engine (NAME.krand.*) is left in it.
converged() {
  diff -r --no-dereference m s || fail "$1: the trees differ"
  local changes stray
  changes=$(rsync -ancH --delete --itemize-changes m/ s/)
  [ -z "$changes" ] || fail "$1: rsync finds changes: $changes"
  stray=$(find s -name '*.krand.*' | head -5)
  [ -z "$stray" ] || fail "$1: temporary objects left: $stray"
}
ctimes() { (cd s && find . -printf '%p %C@\n' | sort); }

python3 "$SRC/bench/mkenginetree.py" m 600 4
engine
expect_eq "$rc" 0 "first run: $(tail -5 out)"
converged "first run"
before=$(ctimes)
engine
expect_eq "$rc" 0 "unchanged rerun"
grep -qF "Sync complete: " out || fail "no summary: $(tail -5 out)"
grep -qE "Sync complete: [0-9]+ processed, 0 synced, 0 deleted" out || fail "the rerun synced: $(grep 'Sync complete' out)"
expect_eq "$(ctimes)" "$before" "slave ctimes after the unchanged rerun"

# ---- killed runs: a fresh slave, slowed by the disk-write throttle
for point in 1 2 3; do
  rm -rf s
  "$ENGINE" --disable_ipc --master m --slave s --cache_path cache \
    --throttle_disk_write_throughput "rate=2m,burst_rate=2m,burst_time=1s,start=00:00,end=00:00" >out 2>&1 &
  pid=$!
  sleep "0.$((RANDOM % 9 + 1))"
  if [ "$point" = 1 ] && [ -r "/proc/$pid/limits" ]; then
    # aborts must not leave cores that could hold passwords; the engine lowers
    # its limits as it starts, which a loaded machine may not have reached yet
    core_limits() { awk '/^Max core file size/ { print $5 " " $6 }' "/proc/$pid/limits" 2>/dev/null || true; }
    wait_until 120 eval '[ "$(core_limits)" = "0 0" ] || [ ! -r "/proc/$pid/limits" ]' || true
    core=$(core_limits)
    [ -z "$core" ] || expect_eq "$core" "0 0" "core file size limits (soft, hard) of the engine"
  fi
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  engine
  expect_eq "$rc" 0 "rerun after the kill at point $point: $(tail -5 out)"
  converged "rerun after the kill at point $point"
done
