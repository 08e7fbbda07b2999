#!/bin/bash
# A run that carries a new time of a four-name hard-link group (touch -d on
# one name) syncs that one item, sends no data and leaves nothing for
# the next: an unchanged rerun syncs nothing, whichever name of the group
# each run reaches first, in a local backup and on the storage test server
# (which gives no hash of a file cheaply: only the manifest's), with a
# manifest.  The sequence is repeated, each time in a folder of its own and
# with the names its three runs reach first made certain (FIRST, see
# hardlinks/common.sh): the first run's copy may be under any name, and the
# runs after it may reach another first.  The name a rerun reaches first is
# also made certain by removing the others: the one name left has nothing
# to write either (its folder, which lost names, may).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"

# run_ok NAME ARGS...: a run that is to exit 0
run_ok() {
  run "$@"
  expect --show "$WORK/$1.out" "$1: the run exits 0" test "$(cat "$WORK/$1.rc")" = 0
}
# group DIR: a, b, c and d, one file of an old time
group() {
  mkdir -p "$1"
  echo "four names" >"$1/a"
  ln "$1/a" "$1/b"
  ln "$1/a" "$1/c"
  ln "$1/a" "$1/d"
  touch -d 2020-01-01 "$1/a"
}
# args ROAD NAME: the engine's words for the tree NAME
args() {
  local slave=$WORK/$2-backup/
  [ "$1" = local ] || slave=${STORE_URL}$2/
  echo -m "$WORK/$2/" -s "$slave" --cache_path "$WORK/$2-cache" --manifest_mode input_output --allow_delete \
    --check_time --subfile_mode none --initdir
}

# the names the first run, the run after the touch and the rerun reach
# first, one sequence a line
ORDERS=(
  "a a a"
  "b a c"
  "c a b"
  "a b d"
  "d c a"
  "b d b"
)
for road in local storage; do
  for try in $(seq "${#ORDERS[@]}"); do
    name=$road-$try
    read -r first touched rerun <<<"${ORDERS[$((try - 1))]}"
    echo "# $name: the runs reach $first, $touched and $rerun first"
    group "$name"
    # shellcheck disable=SC2046
    FIRST=$first run_ok "$name-first" $(args "$road" "$name")
    touch -d 2021-02-03 "$name/b"
    # shellcheck disable=SC2046
    FIRST=$touched run_ok "$name-touched" $(args "$road" "$name")
    expect_eq "$(summary "$name-touched")" "Sync complete: 5 processed, 1 synced, 0 deleted" \
      "$name: the run after the touch carries the new time once"
    expect --show "$WORK/$name-touched.out" "$name: the run after the touch sends no data, and finds no hashes differ" \
      ! grep -Eq 'Synced: modifying|hashes differ' "$WORK/$name-touched.out"
    # shellcheck disable=SC2046
    FIRST=$rerun run_ok "$name-rerun" $(args "$road" "$name")
    expect_eq "$(summary "$name-rerun")" "Sync complete: 5 processed, 0 synced, 0 deleted" \
      "$name: the unchanged rerun syncs nothing"
  done
  name=$road-alone
  group "$name"
  # shellcheck disable=SC2046
  FIRST=b run_ok "$name-first" $(args "$road" "$name")
  touch -d 2021-02-03 "$name/b"
  # shellcheck disable=SC2046
  FIRST=a run_ok "$name-touched" $(args "$road" "$name")
  rm "$name/a" "$name/b" "$name/c"
  # shellcheck disable=SC2046
  run_ok "$name-rerun" $(args "$road" "$name")
  expect --show "$WORK/$name-rerun.out" "$name: the one name left has nothing to write" \
    ! grep -Eq 'Synced.* (regular file|hardlink) d ' "$WORK/$name-rerun.out"
done
echo "sync hard-link rerun: ok"
