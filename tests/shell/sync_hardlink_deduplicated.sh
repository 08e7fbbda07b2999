#!/bin/bash
# A backup whose files a de-duplicating tool linked (names of equal data
# made one file behind the engine's back) keeps each name's own attributes:
# a name whose mode, owner or time changes in the tree is given a file of
# its own in the backup before they are written, so that they never reach
# the names that only share its file there.  y1 and y2 are files of their
# own in the tree, with equal data; after a run with the manifest the
# copy's y1 and y2 are linked by hand; then y1 becomes private, of another
# owner and of another time, and a manifest run follows.  It exits 0, each
# name has its tree's mode, owner and time, y1 and y2 are files of their
# own in the copy as in the tree, and an unchanged rerun syncs nothing.
# The copy is:
#   backup    the backup of the tree;
#   restore   a restore (with a manifest of its own) of that backup, into
#             a restore made before, once the backup has taken the change.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "needs root: a file of another owner"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"
NAMES="y1 y2"
# shellcheck disable=SC2086
attributes() { (cd "$1" && stat -c '%n %a %u %g %Y' $NAMES); }
linked() { [ "$(stat -c %d:%i "$1/y1")" = "$(stat -c %d:%i "$1/y2")" ]; }
# The local job's options: each run after the first is the incremental run
# of a job.
OPTIONS=(--manifest_mode input_output --allow_delete --check_time --subfile_mode none --initdir)
# job WHICH NAME: the case's backup or restore, as the run NAME
job() { if [ "$1" = backup ]; then run "$2" "${backup[@]}"; else run "$2" "${restore[@]}"; fi; }

for copy in backup restore; do
  mkdir -p "$copy/master"
  printf 'equal data\n' >"$copy/master/y1"
  printf 'equal data\n' >"$copy/master/y2"
  chmod 0644 "$copy/master/y1" "$copy/master/y2"
  touch -d 2020-01-01 "$copy/master/y1" "$copy/master/y2"
  backup=(-m "$WORK/$copy/master/" -s "$WORK/$copy/backup/" --cache_path "$WORK/$copy/cache" "${OPTIONS[@]}")
  restore=(-m "$WORK/$copy/backup/" -s "$WORK/$copy/restored/" --cache_path "$WORK/$copy/restore-cache"
    "${OPTIONS[@]}")
  runs=(backup)
  judged=$copy/backup
  if [ "$copy" = restore ]; then
    runs=(backup restore)
    judged=$copy/restored
  fi
  for step in "${runs[@]}"; do
    job "$step" "$copy-first-$step"
    expect_eq "$(cat "$WORK/$copy-first-$step.rc")" 0 "$copy: the first $step exits 0"
  done
  ln -f "$judged/y1" "$judged/y2"

  chmod 0600 "$copy/master/y1"
  chown 1234:1234 "$copy/master/y1"
  touch -d 2022-02-02 "$copy/master/y1"
  for step in "${runs[@]}"; do
    job "$step" "$copy-changed-$step"
    expect --show "$WORK/$copy-changed-$step.out" "$copy: the $step after the change exits 0" \
      test "$(cat "$WORK/$copy-changed-$step.rc")" = 0
  done
  expect_eq "$(attributes "$judged")" "$(attributes "$copy/master")" \
    "$copy: each name has its tree's mode, owner and time"
  expect "$copy: y1 and y2 are files of their own" ! linked "$judged"
  # shellcheck disable=SC2086
  holds "$copy" "$copy/master" "$judged" $NAMES
  job "${runs[-1]}" "$copy-rerun"
  expect_eq "$(summary "$copy-rerun")" "Sync complete: 3 processed, 0 synced, 0 deleted" \
    "$copy: an unchanged rerun syncs nothing"
done
echo "sync hard-link deduplicated: ok"
