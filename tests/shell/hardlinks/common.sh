# Shared set-up of the hard-link tests (sync_hardlink_split.sh,
# sync_hardlink_regroup.sh, sync_hardlink_rerun.sh, sync_hardlink_setid.sh,
# sync_hardlink_listing.sh, sync_hardlink_records.sh,
# sync_hardlink_deduplicated.sh, sync_hardlink_join_order.sh,
# sync_hardlink_new_inodes.sh, sync_hardlink_refused.sh; sourced after
# lib.sh):
# the engine SYNC, with KAPPDIR set for it, a test home of its own, and the
# storage test server (which keeps links) started. For a test whose runs are
# named:
#   run NAME ARGS...  one engine run, its output in $WORK/NAME.out and its
#                     exit code in $WORK/NAME.rc; with FIRST set (FIRST=b run
#                     ...), the file FIRST is the member of its group that
#                     the run reaches first (test-tool engine-first), so that
#                     a result that depends on the order of the workers is the
#                     same on every run
#   summary NAME      that run's "Sync complete: ..." line
#   groups DIR NAMES...
#                     the names of DIR that share a file, a group a line
#   holds WHAT MASTER COPY NAMES...
#                     checks that COPY holds each name with its master's data
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
start_storage_server

run() {
  local name=$1 rc=0 engine=("$SYNC")
  shift
  [ -z "${FIRST:-}" ] || engine=("$TT" engine-first "$FIRST")
  timeout 600 "${engine[@]}" --disable_ipc "$@" >"$WORK/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}
summary() { grep -o 'Sync complete: .*' "$WORK/$1.out" | sed 's/ *$//'; }
groups() {
  local dir=$1
  shift
  (cd "$dir" && stat -c '%d:%i %n' "$@") | sort | awk '$1 != last { if (NR > 1) print line; line = ""; last = $1 }
    { line = line " " $2 } END { print line }' | sort
}
holds() {
  local what=$1 master=$2 copy=$3 f
  shift 3
  for f in "$@"; do
    expect "$what: $f holds its master's data" cmp -s "$master/$f" "$copy/$f"
  done
}
