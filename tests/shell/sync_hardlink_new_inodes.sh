#!/bin/bash
# A tree whose files all have new inodes (copied out and back with cp -a,
# or out to a tar archive and in again) is written nowhere where its data
# are the backup's: a hard-link group of three names (big, big-too, d/big)
# and a file of one name (solo) alike.  The run after the new inodes exits
# 0, says of no name that its values were different and syncs no file, and
# the backup's files keep their inodes (those of the group one file still);
# the run after it syncs nothing.  With a manifest and without, in a local
# backup and on the storage test server (which keeps links).
#
# Two groups of equal data whose first names swap (mv a1 t; mv b1 a1;
# mv t b1), reached in each order: the backup's groups become the tree's,
# each name holding its data, and the rerun syncs nothing (the names of
# one earlier backup file that now stand for two files of the tree do not
# keep sharing it).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"
command -v tar >/dev/null || skip "no tar"

# plant TREE: the group and the file of one name, of an old time
plant() {
  mkdir -p "$1/d"
  head -c 3000000 /dev/urandom >"$1/big"
  ln "$1/big" "$1/big-too"
  ln "$1/big" "$1/d/big"
  echo "one name" >"$1/solo"
  touch -d 2020-01-01 "$1/big" "$1/solo" "$1/d" "$1"
}
# renew TREE HOW: every file of TREE gets a new inode, its data, names,
# links and times kept
renew() {
  case $2 in
    cp) cp -a "$1" "$1.new" ;;
    tar) tar -C "$1" -cf "$1.tar" . && mkdir "$1.new" && tar -C "$1.new" -xpf "$1.tar" && rm "$1.tar" ;;
  esac
  rm -r "$1" && mv "$1.new" "$1"
}
# words ROAD MODE NAME: the engine's words for the tree NAME
words() {
  local slave=$WORK/$3-backup/
  [ "$1" = local ] || slave=${STORE_URL}$3/
  echo -m "$WORK/$3/" -s "$slave" --allow_delete --check_time --subfile_mode none --initdir
  [ "$2" = listing ] || echo --manifest_mode input_output --cache_path "$WORK/$3-cache"
}
# stored ROAD NAME: the folder that holds the backup of the tree NAME
stored() { if [ "$1" = local ]; then echo "$WORK/$2-backup"; else echo "$STORE/root/$2"; fi; }
inodes() { (cd "$1" && stat -c '%i %n' big big-too d/big solo); }

for road in local storage; do
  for mode in manifest listing; do
    for how in cp tar; do
      name=$road-$mode-$how
      what="$road, $mode, $how"
      plant "$name"
      # shellcheck disable=SC2046
      run "$name-first" $(words "$road" "$mode" "$name")
      expect --show "$WORK/$name-first.out" "$what: the first run exits 0" test "$(cat "$WORK/$name-first.rc")" = 0
      before=$(inodes "$(stored "$road" "$name")")
      tree=$(inodes "$name" | cut -d' ' -f1 | sort -u)
      renew "$name" "$how" || fail "$what: the tree could not be renewed"
      expect_eq "$(comm -12 <(echo "$tree") <(inodes "$name" | cut -d' ' -f1 | sort -u))" "" \
        "$what: the tree's files have new inodes"
      # shellcheck disable=SC2046
      run "$name-new" $(words "$road" "$mode" "$name")
      expect --show "$WORK/$name-new.out" "$what: the run after the new inodes exits 0" \
        test "$(cat "$WORK/$name-new.rc")" = 0
      expect --show "$WORK/$name-new.out" "$what: no name's values were different" \
        ! grep -q 'values were different' "$WORK/$name-new.out"
      expect --show "$WORK/$name-new.out" "$what: the run after the new inodes syncs no file" \
        ! grep -Eq 'Synced.* (regular file|hardlink) ' "$WORK/$name-new.out"
      expect_eq "$(inodes "$(stored "$road" "$name")")" "$before" "$what: the backup's files keep their inodes"
      expect_eq "$(groups "$(stored "$road" "$name")" big big-too d/big solo)" "$(groups "$name" big big-too d/big solo)" \
        "$what: the backup's group is the tree's"
      holds "$what" "$name" "$(stored "$road" "$name")" big big-too d/big solo
      # shellcheck disable=SC2046
      run "$name-rerun" $(words "$road" "$mode" "$name")
      expect --show "$WORK/$name-rerun.out" "$what: the run after it syncs nothing" \
        test "$(summary "$name-rerun")" = "Sync complete: 6 processed, 0 synced, 0 deleted"
    done
  done
done

# Two groups of equal data whose first names swap, each name reached first.
for first in a1 a2 b1 b2; do
  name=swap-$first
  mkdir -p "$name"
  echo "equal data" >"$name/a1"
  ln "$name/a1" "$name/a2"
  echo "equal data" >"$name/b1"
  ln "$name/b1" "$name/b2"
  touch -d 2020-01-01 "$name/a1" "$name/b1" "$name"
  # shellcheck disable=SC2046
  run "$name-first" $(words local manifest "$name")
  mv "$name/a1" "$name/t"
  mv "$name/b1" "$name/a1"
  mv "$name/t" "$name/b1"
  touch -d 2020-01-02 "$name"
  # shellcheck disable=SC2046
  FIRST=$first run "$name-swapped" $(words local manifest "$name")
  expect --show "$WORK/$name-swapped.out" "$name: the run exits 0" test "$(cat "$WORK/$name-swapped.rc")" = 0
  expect_eq "$(groups "$name-backup" a1 a2 b1 b2)" "$(groups "$name" a1 a2 b1 b2)" \
    "$name: the backup's groups are the tree's"
  holds "$name" "$name" "$name-backup" a1 a2 b1 b2
  # shellcheck disable=SC2046
  run "$name-rerun" $(words local manifest "$name")
  expect_eq "$(summary "$name-rerun")" "Sync complete: 5 processed, 0 synced, 0 deleted" "$name: the rerun syncs nothing"
done
echo "sync hard-link new inodes: ok"
