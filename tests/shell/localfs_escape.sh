#!/bin/bash
# A restore run as root through links planted in the slave tree: writing,
# mode, owner and time changes never touch the file outside (a link at a
# file's own name is removed instead, and a write that begins the file anew
# makes it in its place), and a hard link to "../../etc/passwd" is refused.  Checked with stat and cmp from outside,
# once with the kernel's beneath resolution and once with the component walk.
. "$(dirname "$0")/lib.sh"
for mode in "" --walk; do
  R=$WORK/root$mode
  OUT=$WORK/outside$mode
  mkdir -p "$R" "$OUT"
  echo secret >"$OUT/secret"
  chmod 0600 "$OUT/secret"
  touch -d @1000000000 "$OUT/secret"
  ln -s "$OUT/secret" "$R/file"
  ln -s "$OUT" "$R/dir"
  before=$(stat -c '%a %u %g %Y %h %s' "$OUT/secret")
  printf 'pwned' >"$WORK/data"
  lfs() { "$TT" localfs $mode "$@" >"$WORK/out" 2>&1; }
  untouched() {
    expect_eq "$(stat -c '%a %u %g %Y %h %s' "$OUT/secret")" "$before" "outside file after $1 ($mode)"
    expect "outside contents after $1 ($mode)" cmp -s "$OUT/secret" <(echo secret)
    expect_eq "$(ls -A "$OUT" | tr '\n' ' ')" "secret " "outside directory after $1 ($mode)"
  }
  for path in file dir/secret dir/new ../outside$mode/secret; do
    expect "write through $path refused ($mode)" ! lfs "$R" put "$path" "$WORK/data"
    untouched "write $path"
    if [ "$path" = file ]; then
      # The link at the file's own name is removed, never followed; a write
      # that begins the file anew makes it in the link's place.
      expect "the link at the name is removed ($mode)" test ! -L "$R/file" -a ! -e "$R/file"
      ln -s "$OUT/secret" "$R/file"
      expect --show "$WORK/out" "truncate at $path makes a new file ($mode)" lfs "$R" truncate "$path" 0
      expect "the new file is in the link's place ($mode)" test ! -L "$R/file" -a -f "$R/file" -a ! -s "$R/file"
      rm "$R/file"
      ln -s "$OUT/secret" "$R/file"
    else
      expect "truncate through $path refused ($mode)" ! lfs "$R" truncate "$path" 0
    fi
    untouched "truncate $path"
  done
  # The link itself takes owner and times; its target takes nothing.
  expect --show "$WORK/out" "attributes of the link itself ($mode)" lfs "$R" setattr file 7 0100777 4242 4242 5000
  untouched "setattr file"
  expect_eq "$(stat -c '%u %Y' "$R/file")" "4242 5000" "the link's own attributes ($mode)"
  expect "attributes behind a link refused ($mode)" ! lfs "$R" setattr dir/secret 7 0100777 4242 4242 5000
  untouched "setattr dir/secret"
  expect "make writable through a link refused ($mode)" ! lfs "$R" make-writable dir
  expect_eq "$(stat -c %a "$OUT")" 755 "outside directory mode ($mode)"
  expect "hard link out of the tree refused ($mode)" ! lfs "$R" link hard ../../etc/passwd 0 0
  expect --show "$WORK/out" "refusal is EXDEV ($mode)" grep -q "event=114018" "$WORK/out"
  expect "hard link through a link refused ($mode)" ! lfs "$R" link hard dir/secret 0 0
  expect "refused hard link absent ($mode)" test ! -e "$R/hard"
  untouched "hard links"
  lfs "$R" rm dir/secret || true
  untouched "remove"
done
echo "localfs escape: ok"
