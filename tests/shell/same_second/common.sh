# Shared set-up of the tests of a file written again at the same size within
# its master's second (sync_same_second.sh, sync_same_second_hashes.sh,
# sync_same_second_long.sh; sourced after lib.sh): the engine SYNC, with
# KAPPDIR set for it, and the roads' engine options in ARGS:
#   manifest        a local job's sync task (the manifest read and written)
#   listing         a run that lists the backup
#   single          a run whose master is one file
#   apache          a stock Apache mod_dav, with a manifest
#   apache-listing  the same without one
# For a test whose runs are named:
#   run NAME ARGS...  one engine run, its output in $WORK/NAME.out and its
#                     exit code in $WORK/NAME.rc
#   summary NAME      that run's "Sync complete: ..." line
#   fetch ROAD FILE   the backup's copy of FILE on ROAD (a road whose name
#                     begins "apache": read from the server at
#                     ${DAV_URL}ROAD/; "single": the backup of the one file
#                     at $WORK/single/backup; else $WORK/ROAD/backup/FILE)
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
declare -A ARGS=(
  [manifest]="--manifest_mode input_output --allow_delete --check_time --subfile_mode none --initdir"
  [listing]="--manifest_mode none --initdir"
  [single]="--manifest_mode input_output"
  [apache]="--manifest_mode input_output"
  [apache-listing]="--manifest_mode none"
)
run() {
  local name=$1 rc=0
  shift
  timeout 600 "$SYNC" --disable_ipc --disable_temporal_assert_log "$@" >"$WORK/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}
summary() { grep -o 'Sync complete: .*' "$WORK/$1.out" | sed 's/ *$//'; }
fetch() {
  case $1 in
    apache*) curl -sS "${DAV_URL}$1/$2" 2>/dev/null ;;
    single) cat "$WORK/single/backup" ;;
    *) cat "$WORK/$1/backup/$2" ;;
  esac
}
