#!/bin/bash
# Moving a source's caches: on one file system the files keep their inodes;
# from this file system to a tmpfs the copy equals the source (diff -r), a
# link inside stays a link, and the source is gone; the neighbour source
# stays behind.
. "$(dirname "$0")/lib.sh"

o=$WORK/old; n=$WORK/new
cache_populate "$o" /data /data_old
inode=$(stat -c %i "$o/manifest/%2fdata_current.txt")
out=$($TT cache-maintenance --move_cache --old_cache_path "$o" --cache_path "$n" --master /data) || fail "move: $out"
expect_eq "$(stat -c %i "$n/manifest/%2fdata_current.txt")" "$inode" "inode after a move on one file system"
[ -f "$n/subfile/data/dir/sig" ] && [ ! -e "$o/subfile/data" ] || fail "sub-file cache moved"
[ -f "$o/manifest/%2fdata_old_current.txt" ] && [ -d "$o/subfile/data_old" ] || fail "neighbour stays"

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
