#!/bin/bash
# The local back end over a scratch tree, every outcome checked from outside
# with the system's tools (stat, readlink, cmp, getfattr).
. "$(dirname "$0")/lib.sh"
R=$WORK/root
mkdir "$R"
lfs() { "$TT" localfs "$@"; }
ok() { lfs "$@" >"$WORK/out" || fail "localfs $*: $(cat "$WORK/out")"; }

# ---- every kind of item, described as the system describes it
mkdir -p "$R/dir"
head -c 5000 /dev/urandom >"$R/file"
ln "$R/file" "$R/hard"
ln -s file "$R/sym"
ln -s "$(head -c 3000 /dev/zero | tr '\0' x)" "$R/longsym"
mkfifo "$R/fifo"
touch -d "@1500000000.123456789" "$R/file"
#      path     type
while read -r path type; do
  ok "$R" stat "$path"
  line=$(head -1 "$WORK/out")
  expect_eq "$(sed -n 's/.*type=\([0-9]*\).*/\1/p' <<<"$line")" "$type" "type of $path"
  expect_eq "$(sed -n 's/.* ino=\([0-9]*\).*/\1/p' <<<"$line")" "$(stat -c %i "$R/$path")" "inode of $path"
  expect_eq "$(sed -n 's/.* mode=\([0-7]*\).*/\1/p' <<<"$line")" "$(printf %o "0x$(stat -c %f "$R/$path")")" "mode of $path"
  expect_eq "$(sed -n 's/.* mtime=\([0-9.]*\).*/\1/p' <<<"$line")" \
    "$(python3 -c 'import os,sys; ns=os.lstat(sys.argv[1]).st_mtime_ns; print("%d.%d" % divmod(ns, 10**9))' "$R/$path")" \
    "mtime of $path"
  if [ -L "$R/$path" ]; then
    expect_eq "$(sed -n 's/.* target=\(.*\)$/\1/p' <<<"$line")" "$(readlink "$R/$path")" "target of $path"
  fi
done <<'TABLE'
file     4
hard     4
dir      3
sym      5
longsym  5
fifo     10
TABLE
grep -q "mtime=1500000000.123456789" <(lfs "$R" stat file) || fail "nanoseconds of the modification time"

# ---- listing: every entry but .hash, as ls sees them
touch "$R/dir/.hash" "$R/dir/x.hash" "$R/dir/a"
ok "$R" list dir props
expect_eq "$(sed -n 's/^entry \([^ ]*\) .*/\1/p' "$WORK/out" | sort | tr '\n' ' ')" "a x.hash " "listing"
ok "$R" list "" 
expect_eq "$(grep -c '^entry' "$WORK/out")" "$(ls -A "$R" | wc -l)" "root listing"

# ---- file data: chunked and positioned writes, positioned reads, truncation
head -c 100000 /dev/urandom >"$WORK/src"
ok "$R" put dir/data "$WORK/src" 4096
cmp "$WORK/src" "$R/dir/data" || fail "chunked write"
head -c 100 /dev/zero >"$WORK/zero"
ok "$R" put dir/data "$WORK/zero" 100 5000
python3 - "$WORK/src" "$WORK/expected" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(d[:5000] + b'\0' * 100 + d[5100:])
PY
cmp "$WORK/expected" "$R/dir/data" || fail "positioned write"
ok "$R" get dir/data "$WORK/part" 100 200 300
cmp "$WORK/part" <(dd if="$WORK/expected" bs=1 skip=200 count=300 status=none) || fail "positioned read"
ok "$R" get dir/data "$WORK/all"
cmp "$WORK/all" "$WORK/expected" || fail "whole read"
ok "$R" hash dir/data
expect_eq "$(sed -n 's/^hash \([0-9a-f]*\) .*/\1/p' "$WORK/out")" "$(sha1sum <"$WORK/expected" | cut -c1-40)" "hash"
ok "$R" truncate dir/data 1234
expect_eq "$(stat -c %s "$R/dir/data")" 1234 "truncated size"
cmp "$R/dir/data" <(head -c 1234 "$WORK/expected") || fail "truncated data"

# ---- attributes written: mode, owner, whole-second times, extended attributes
ok "$R" setattr dir/data 7 0100640 1234 5678 1500000000
expect_eq "$(stat -c '%a %u %g %Y' "$R/dir/data")" "640 1234 5678 1500000000" "attributes"
expect_eq "$(python3 -c 'import os,sys; print(os.stat(sys.argv[1]).st_mtime_ns % 10**9)' "$R/dir/data")" 0 "whole seconds"
ok --xattr "$R" setattr dir/data 8 0 0 0 0 "color=blue" "empty=" "bin=hex:00ff10"
getfattr -d -e hex "$R/dir/data" 2>/dev/null | grep '^user\.' | sort >"$WORK/xattrs"
expect_eq "$(tr '\n' ' ' <"$WORK/xattrs")" "user.bin=0x00ff10 user.color=0x626c7565 user.empty=0x " "getfattr"
setfattr -n user.outside -v 0x0a0b "$R/dir/data"
ok --xattr "$R" stat dir/data
expect_eq "$(grep '^meta' "$WORK/out" | tr '\n' ' ')" \
  "meta xattr bin=00ff10 meta xattr color=626c7565 meta xattr empty= meta xattr outside=0a0b " "attributes read"

# ---- links: a symbolic link with its own owner and times, a hard link
ok "$R" symlink dir/lnk ../file 10 20 1400000000 1400000001
expect_eq "$(readlink "$R/dir/lnk")" "../file" "link target"
expect_eq "$(stat -c '%u %g %Y' "$R/dir/lnk")" "10 20 1400000001" "link attributes"
cmp "$R/dir/lnk" "$R/file" || fail "relative link resolves in its directory"
ok "$R" link dir/h2 file 0 0
expect_eq "$(stat -c %i "$R/dir/h2")" "$(stat -c %i "$R/file")" "hard link inode"
expect_eq "$(stat -c %h "$R/file")" 3 "link count"
if lfs "$R" link dir/h3 ../../etc/passwd 0 0 >"$WORK/out"; then fail "link out of the tree"; fi
[ ! -e "$R/dir/h3" ] || fail "refused link exists"

# ---- directories
ok "$R" mkdir new 0750
expect_eq "$(stat -c %a "$R/new")" 750 "new directory"
ok "$R" mkdir new 0700
grep -q existed=1 "$WORK/out" || fail "existing directory"
if lfs "$R" mkdir file 0700 >"$WORK/out"; then fail "a file is not a directory"; fi
chmod 0555 "$R/new"
ok "$R" make-writable new
expect_eq "$(stat -c %a "$R/new")" 755 "made writable"
ok "$R" writable new
grep -q writable=1 "$WORK/out" || fail "writable"

# ---- rename and removal
ok "$R" rename dir/h2 new/moved
[ -f "$R/new/moved" ] && [ ! -e "$R/dir/h2" ] || fail "rename"
ok "$R" rm new/moved
ok "$R" rm new/moved
[ ! -e "$R/new/moved" ] || fail "remove file"
ok "$R" unlink dir/lnk
[ ! -L "$R/dir/lnk" ] && [ -f "$R/file" ] || fail "remove link"
if lfs "$R" unlink dir/lnk >"$WORK/out"; then fail "a missing link"; fi
ok "$R" rmdir new
[ ! -e "$R/new" ] || fail "remove directory"
echo "localfs tree: ok"
