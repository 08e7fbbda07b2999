#!/bin/bash
# Runs without a manifest (--manifest_mode none), which list the backup:
# where the names of one backup file no longer share one file in the tree,
# nothing tells which of the tree's files the backup file was written from,
# so each such name gets a copy of its own, whichever name the run reaches
# first; the names the tree still links are linked to one new copy.  All
# files have one size and time, so that only the links tell.
#
# A group of two or of five names and a file y of its own; one name leaves
# the group with y's data (cp -p y t; mv t NAME), the first name the run
# reaches or the last.  Across folders: a/x, b/x one file, a/y, b/y
# another; the two names of one folder swap (mv x t; mv y x; mv t y), in
# the folder the run reaches first or in the other.  And a backup file
# whose other name is in a folder the tree lost (old/x), so that the run
# never lists all its names: a/x takes a/y's data and a new name, a/z.  A
# file of one name joins another's (ln -f), the name the run reaches first
# or the last: the backup holds the two names as files of their own, and
# keeping either would give the other its data.
# Locally and on the storage test server, one worker, so that the order is
# the names' order.
#
# After the change a compare-only run finds the difference (65); the run
# exits 0, every name of the backup holds its master's data, the backup
# links the names as the tree does, and an unchanged rerun syncs nothing.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"

# group DIR NAME...: the names in DIR, one file, and y apart
group() {
  local dir=$1 first=$2 name
  shift 2
  mkdir -p "$dir"
  printf 'group data\n' >"$dir/$first"
  for name in "$@"; do ln "$dir/$first" "$dir/$name"; done
  printf 'other data\n' >"$dir/y"
  touch -d 2020-01-01 "$dir/$first" "$dir/y"
}
# folders DIR: a/x, b/x one file, a/y, b/y another
folders() {
  mkdir -p "$1/a" "$1/b"
  printf 'AAAA\n' >"$1/a/x"
  ln "$1/a/x" "$1/b/x"
  printf 'BBBB\n' >"$1/a/y"
  ln "$1/a/y" "$1/b/y"
  touch -d 2020-01-01 "$1/a/x" "$1/a/y"
}

# lost DIR: a/x, old/x one file, a/y another
lost() {
  mkdir -p "$1/a" "$1/old"
  printf 'group data\n' >"$1/a/x"
  ln "$1/a/x" "$1/old/x"
  printf 'other data\n' >"$1/a/y"
  touch -d 2020-01-01 "$1/a/x" "$1/a/y"
}
# settle DIR: the folders of DIR get one old time, so that only the files
# differ
settle() { find "$1" -type d -exec touch -d 2020-01-01 {} +; }

# case | planting | the change | the names
while IFS='|' read -r name plant change names; do
  [ -n "$name" ] || continue
  for road in local storage; do
    tree=$road-${name// /-}
    case $road in
      local) slave=$WORK/$tree-backup/ backup=$WORK/$tree-backup ;;
      storage) slave=${STORE_URL}$tree/ backup=$STORE/root/$tree ;;
    esac
    what="$road, $name"
    args=(-m "$WORK/$tree/" -s "$slave" --manifest_mode none --check_time --subfile_mode none -t 1)
    eval "${plant//TREE/$tree}"
    settle "$tree"
    run "$tree-first" "${args[@]}" --initdir
    expect_eq "$(cat "$WORK/$tree-first.rc")" 0 "$what: the first run exits 0"
    (cd "$tree" && eval "$change")
    settle "$tree"
    run "$tree-compare" "${args[@]}" --diff_only
    expect --show "$WORK/$tree-compare.out" "$what: a compare-only run finds the difference (65)" \
      test "$(cat "$WORK/$tree-compare.rc")" = 65
    run "$tree-second" "${args[@]}"
    expect --show "$WORK/$tree-second.out" "$what: the run exits 0" test "$(cat "$WORK/$tree-second.rc")" = 0
    # shellcheck disable=SC2086
    holds "$what" "$tree" "$backup" $names
    # shellcheck disable=SC2086
    expect_eq "$(groups "$backup" $names)" "$(groups "$tree" $names)" "$what: the backup links the names as the tree does"
    run "$tree-rerun" "${args[@]}"
    expect --show "$WORK/$tree-rerun.out" "$what: an unchanged rerun syncs nothing" \
      grep -q 'Sync complete: [0-9]* processed, 0 synced, 0 deleted' "$WORK/$tree-rerun.out"
  done
done <<'TABLE'
two, the leaving name first|group TREE a b|cp -p y t; mv t a|a b y
two, the leaving name last|group TREE a b|cp -p y t; mv t b|a b y
five, the leaving name first|group TREE a b c d e|cp -p y t; mv t a|a b c d e y
five, the leaving name last|group TREE a b c d e|cp -p y t; mv t e|a b c d e y
folders, swapped in the first|folders TREE|cd a; mv x t; mv y x; mv t y|a/x a/y b/x b/y
folders, swapped in the other|folders TREE|cd b; mv x t; mv y x; mv t y|a/x a/y b/x b/y
a folder lost|lost TREE|rm -r old; cp -p a/y a/t; mv a/t a/x; ln a/x a/z|a/x a/y a/z
a join, the joining name first|group TREE a|ln -f y a|a y
a join, the joining name last|group TREE a|ln -f a y|a y
TABLE
echo "sync hard-link listing: ok"
