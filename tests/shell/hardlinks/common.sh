# Shared set-up of the hard-link tests (sync_hardlink_split.sh,
# sync_hardlink_regroup.sh, sync_hardlink_rerun.sh; sourced after lib.sh):
# the engine SYNC, with KAPPDIR set for it, a test home of its own, and the
# storage test server (which keeps links) started. For a test whose runs are
# named:
#   run NAME ARGS...  one engine run, its output in $WORK/NAME.out and its
#                     exit code in $WORK/NAME.rc
#   summary NAME      that run's "Sync complete: ..." line
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
start_storage_server

run() {
  local name=$1 rc=0
  shift
  timeout 600 "$SYNC" --disable_ipc "$@" >"$WORK/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}
summary() { grep -o 'Sync complete: .*' "$WORK/$1.out" | sed 's/ *$//'; }
