#!/bin/bash
# A restore run as root through links planted in the slave tree: writing,
# mode, owner and time changes never touch the file outside, and a hard link
# to "../../etc/passwd" is refused.  Checked with stat and cmp from outside,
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
    cmp -s "$OUT/secret" <(echo secret) || fail "outside contents after $1 ($mode)"
    expect_eq "$(ls -A "$OUT" | tr '\n' ' ')" "secret " "outside directory after $1 ($mode)"
  }
  for path in file dir/secret dir/new ../outside$mode/secret; do
    if lfs "$R" put "$path" "$WORK/data"; then fail "write through $path ($mode)"; fi
    untouched "write $path"
    if lfs "$R" truncate "$path" 0; then fail "truncate through $path ($mode)"; fi
    untouched "truncate $path"
  done
  # The link itself takes owner and times; its target takes nothing.
  lfs "$R" setattr file 7 0100777 4242 4242 5000 || fail "attributes of the link itself ($mode): $(cat "$WORK/out")"
  untouched "setattr file"
  expect_eq "$(stat -c '%u %Y' "$R/file")" "4242 5000" "the link's own attributes ($mode)"
  if lfs "$R" setattr dir/secret 7 0100777 4242 4242 5000; then fail "attributes behind a link ($mode)"; fi
  untouched "setattr dir/secret"
  if lfs "$R" make-writable dir; then fail "make writable through a link ($mode)"; fi
  expect_eq "$(stat -c %a "$OUT")" 755 "outside directory mode ($mode)"
  if lfs "$R" link hard ../../etc/passwd 0 0; then fail "hard link out of the tree ($mode)"; fi
  grep -q "event=114018" "$WORK/out" || fail "refusal is EXDEV ($mode): $(cat "$WORK/out")"
  if lfs "$R" link hard dir/secret 0 0; then fail "hard link through a link ($mode)"; fi
  [ ! -e "$R/hard" ] || fail "refused hard link exists ($mode)"
  untouched "hard links"
  if lfs "$R" rm dir/secret; then :; fi
  untouched "remove"
done
echo "localfs escape: ok"
