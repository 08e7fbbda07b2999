#!/bin/bash
# Moving a source's caches: on one file system the files keep their inodes;
# a move to a new cache root moves the source's caches only, whatever exists
# there beforehand; from this file system to a tmpfs the copy equals the
# source (diff -r), a link inside stays a link, and the source is gone; the
# neighbour source stays behind.
. "$(dirname "$0")/lib.sh"

o=$WORK/old; n=$WORK/new
cache_populate "$o" /data /data_old
inode=$(stat -c %i "$o/manifest/%2fdata_current.txt")
out=$($TT cache-maintenance --move_cache --old_cache_path "$o" --cache_path "$n" --master /data) || fail "move: $out"
expect_eq "$(stat -c %i "$n/manifest/%2fdata_current.txt")" "$inode" "inode after a move on one file system"
[ -f "$n/subfile/data/dir/sig" ] && [ ! -e "$o/subfile/data" ] || fail "sub-file cache moved"
[ -f "$o/manifest/%2fdata_old_current.txt" ] && [ -d "$o/subfile/data_old" ] || fail "neighbour stays"

# A move from A/cache to B/cache moves the source's caches and nothing else,
# whatever exists at B beforehand (nothing, B alone, B/cache, B/cache with
# its manifest folder), with or without a cache volume, and also when the
# old place is named as the obsolete cache path too: A keeps what else it
# holds and never becomes B, the neighbour source stays.
for before in none parent root manifest; do
  for volume in "" v; do
    for obsolete in no yes; do
      name="move, B: $before, volume: ${volume:-none}, obsolete path: $obsolete"
      rm -rf "$WORK/A" "$WORK/B"
      from=$WORK/A/cache${volume:+/$volume}
      to=$WORK/B/cache${volume:+/$volume}
      cache_populate "$from" /data /data_old
      mkdir -p "$WORK/A/photos" && echo photo >"$WORK/A/photos/p.jpg"
      case $before in
        parent) mkdir -p "$WORK/B" ;;
        root) mkdir -p "$WORK/B/cache" ;;
        manifest) mkdir -p "$to/manifest" ;;
      esac
      args=(--move_cache --old_cache_path "$WORK/A/cache" --cache_path "$WORK/B/cache" --master /data)
      [ -z "$volume" ] || args+=(--cache_volume "$volume")
      [ "$obsolete" = no ] || args+=(--cache_path_obsolete "$WORK/A/cache")
      out=$($TT cache-maintenance "${args[@]}") || fail "$name: $out"
      expect_eq "$(cat "$WORK/A/photos/p.jpg" 2>&1)" photo "$name: A keeps its other files"
      expect "$name: nothing of A's other files in B" test ! -e "$WORK/B/photos"
      expect "$name: the sub-file cache moved" test -f "$to/subfile/data/dir/sig" -a ! -e "$from/subfile/data"
      expect "$name: the manifests moved" test -f "$to/manifest/%2fdata_current.txt" -a \
        ! -e "$from/manifest/%2fdata_current.txt"
      expect "$name: the neighbour stays" test -f "$from/manifest/%2fdata_old_current.txt" -a \
        -f "$from/subfile/data_old/dir/sig" -a ! -e "$to/subfile/data_old"
    done
  done
done

# Across devices: from $WORK to a folder on a tmpfs.
shm=/dev/shm
[ -d $shm ] && [ -w $shm ] || skip "no writable /dev/shm"
[ "$(stat -f -c %T $shm)" = tmpfs ] || skip "/dev/shm is no tmpfs"
[ "$(stat -c %d $shm)" != "$(stat -c %d "$WORK")" ] || skip "/dev/shm is on the scratch folder's device"
t=$(mktemp -d $shm/cache_maintenance.XXXXXX)
trap 'rm -rf "$WORK" "$t"' EXIT
rm -rf "$o"; cache_populate "$o" /data /data_old
ln -s dir/sig "$o/subfile/data/link"
ln -s /etc "$o/subfile/data/dir/outside"
chmod 640 "$o/subfile/data/dir/sig"
touch -d '2001-02-03 04:05:06' "$o/subfile/data/dir/sig"
cp -a "$o/subfile/data" "$WORK/expected"
out=$($TT cache-maintenance --move_cache --old_cache_path "$o" --cache_path "$t/c" --master /data) ||
  fail "cross-device move: $out"
diff -r --no-dereference "$WORK/expected" "$t/c/subfile/data" || fail "copy differs"
[ -L "$t/c/subfile/data/link" ] && [ -L "$t/c/subfile/data/dir/outside" ] || fail "links copied as links"
expect_eq "$(stat -c '%a %Y' "$t/c/subfile/data/dir/sig")" "640 $(stat -c %Y "$WORK/expected/dir/sig")" "mode and time"
[ ! -e "$o/subfile/data" ] || fail "source left after the copy"
expect_eq "$(cat "$t/c/manifest/%2fdata_merge.txt")" "m /data merge" "manifest copied"
[ ! -e "$o/manifest/%2fdata_merge.txt" ] && [ -f "$o/manifest/%2fdata_old_merge.txt" ] && [ -d "$o/subfile/data_old" ] ||
  fail "what stays at the old place"
