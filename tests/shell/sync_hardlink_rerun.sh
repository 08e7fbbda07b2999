#!/bin/bash
# A run that carries a new time of a four-name hard-link group (touch -d on
# one name) leaves nothing for the next: an unchanged rerun syncs nothing,
# whichever name of the group it reaches first (workers race for it), in a
# local backup and on the storage test server, with a manifest; the
# sequence is repeated, each time in a folder of its own.  The name a rerun
# reaches first is made certain by removing the others: the one name left
# has nothing to write either (its folder, which lost names, may).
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

for road in local storage; do
  tries=6
  [ "$road" = local ] || tries=3
  for try in $(seq "$tries"); do
    name=$road-$try
    group "$name"
    # shellcheck disable=SC2046
    run_ok "$name-first" $(args "$road" "$name")
    touch -d 2021-02-03 "$name/b"
    # shellcheck disable=SC2046
    run_ok "$name-touched" $(args "$road" "$name")
    expect_eq "$(summary "$name-touched")" "Sync complete: 5 processed, 1 synced, 0 deleted" \
      "$name: the run after the touch carries the new time once"
    # shellcheck disable=SC2046
    run_ok "$name-rerun" $(args "$road" "$name")
    expect_eq "$(summary "$name-rerun")" "Sync complete: 5 processed, 0 synced, 0 deleted" \
      "$name: the unchanged rerun syncs nothing"
  done
  name=$road-alone
  group "$name"
  # shellcheck disable=SC2046
  run_ok "$name-first" $(args "$road" "$name")
  touch -d 2021-02-03 "$name/b"
  # shellcheck disable=SC2046
  run_ok "$name-touched" $(args "$road" "$name")
  rm "$name/a" "$name/b" "$name/c"
  # shellcheck disable=SC2046
  run_ok "$name-rerun" $(args "$road" "$name")
  expect --show "$WORK/$name-rerun.out" "$name: the one name left has nothing to write" \
    ! grep -Eq 'Synced.* (regular file|hardlink) d ' "$WORK/$name-rerun.out"
done
echo "sync hard-link rerun: ok"
