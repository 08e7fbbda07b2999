#!/bin/bash
# Runs without a manifest (--manifest_mode none): a file of one name joins
# another's group (ln -f b/c/d/e/x a/y), the two names in folders far apart
# and of one size and time, so that only the link counts tell.  Whichever
# name the workers reach first, and whether or not the other name's folder
# is listed by then, the run exits 0, each name of the backup holds its
# master's data (neither is linked to a/y's old data), the backup links the
# two names as the tree does, and an unchanged rerun syncs nothing.  Locally
# and on the storage test server; with a/y reached first, with x first
# (test-tool engine-first), and ten times as the default workers go.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"
NAMES="a/y b/c/d/e/x"
n=0

for road in local storage; do
  for order in a/y b/c/d/e/x "" "" "" "" "" "" "" "" "" ""; do
    tree=$road-$((++n))
    case $road in
      local) slave=$WORK/$tree-backup/ backup=$WORK/$tree-backup ;;
      storage) slave=${STORE_URL}$tree/ backup=$STORE/root/$tree ;;
    esac
    what="$road, ${order:-as the workers go} first ($tree)"
    args=(-m "$WORK/$tree/" -s "$slave" --manifest_mode none --check_time --subfile_mode none)
    mkdir -p "$tree/a" "$tree/b/c/d/e"
    printf 'group data\n' >"$tree/b/c/d/e/x"
    printf 'other data\n' >"$tree/a/y"
    touch -d 2020-01-01 "$tree/b/c/d/e/x" "$tree/a/y"
    run "$tree-first" "${args[@]}" --initdir
    expect_eq "$(cat "$WORK/$tree-first.rc")" 0 "$what: the first run exits 0"
    ln -f "$tree/b/c/d/e/x" "$tree/a/y"
    FIRST=$order run "$tree-second" "${args[@]}"
    expect --show "$WORK/$tree-second.out" "$what: the run exits 0" test "$(cat "$WORK/$tree-second.rc")" = 0
    # shellcheck disable=SC2086
    holds "$what" "$tree" "$backup" $NAMES
    # shellcheck disable=SC2086
    expect_eq "$(groups "$backup" $NAMES)" "$(groups "$tree" $NAMES)" "$what: the backup links the names as the tree does"
    run "$tree-rerun" "${args[@]}"
    expect --show "$WORK/$tree-rerun.out" "$what: an unchanged rerun syncs nothing" \
      grep -q 'Sync complete: [0-9]* processed, 0 synced, 0 deleted' "$WORK/$tree-rerun.out"
  done
done
echo "sync hard-link join order: ok"
