#!/bin/bash
# A manifest's records name the master file each name was written from,
# whatever road wrote them, so that the next manifest run tells two groups
# that swap names even where sizes and times are alike.  x1,x2 and y1,y2
# are two groups of one size and time in a local backup; the records are
# written:
#   listed     by the first manifest run after two runs without one (it
#              lists the backup and copies nothing);
#   compared   by a compare-only run that lists the backup: its records
#              hold the backup's own inodes, as an earlier version wrote
#              them from listings, and tell no master file.
# Then one name of each group swaps with one of the other (the names a run
# reaches first, or last; one worker), and a manifest run follows: it exits
# 0, each name holds its master's data, the backup links the names as the
# tree does, and an unchanged rerun syncs nothing.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"
NAMES="x1 x2 y1 y2"

# case | the runs that write the records | the swap
while IFS='|' read -r name runs swap; do
  [ -n "$name" ] || continue
  tree=${name//[ ,]/-}
  mkdir -p "$tree"
  printf 'x data\n' >"$tree/x1"
  ln "$tree/x1" "$tree/x2"
  printf 'y data\n' >"$tree/y1"
  ln "$tree/y1" "$tree/y2"
  touch -d 2020-01-01 "$tree/x1" "$tree/y1"
  base=(-m "$WORK/$tree/" -s "$WORK/$tree-backup/" --check_time --subfile_mode none -t 1)
  manifest=(--manifest_mode input_output --cache_path "$WORK/$tree-cache")
  step=0
  for how in $runs; do
    step=$((step + 1))
    case $how in
      none) run "$tree-$step" "${base[@]}" --manifest_mode none --initdir ;;
      manifest) run "$tree-$step" "${base[@]}" "${manifest[@]}" ;;
      compare) run "$tree-$step" "${base[@]}" "${manifest[@]}" --diff_only ;;
    esac
    expect_eq "$(cat "$WORK/$tree-$step.rc")" 0 "$name: run $step ($how) exits 0"
  done
  (cd "$tree" && eval "$swap")
  run "$tree-swapped" "${base[@]}" "${manifest[@]}"
  expect --show "$WORK/$tree-swapped.out" "$name: the run after the swap exits 0" \
    test "$(cat "$WORK/$tree-swapped.rc")" = 0
  # shellcheck disable=SC2086
  holds "$name" "$tree" "$tree-backup" $NAMES
  # shellcheck disable=SC2086
  expect_eq "$(groups "$tree-backup" $NAMES)" "$(groups "$tree" $NAMES)" "$name: the backup links the names as the tree does"
  run "$tree-rerun" "${base[@]}" "${manifest[@]}"
  expect_eq "$(summary "$tree-rerun")" "Sync complete: 5 processed, 0 synced, 0 deleted" \
    "$name: an unchanged rerun syncs nothing"
done <<'TABLE'
listed, swapped first|none none manifest|mv x1 t; mv y1 x1; mv t y1
listed, swapped last|none none manifest|mv x2 t; mv y2 x2; mv t y2
compared, swapped first|none compare|mv x1 t; mv y1 x1; mv t y1
compared, swapped last|none compare|mv x2 t; mv y2 x2; mv t y2
TABLE
echo "sync hard-link records: ok"
