#!/bin/bash
# The README's restore commands, taken from the README as written ("Taking a
# restore") and run from the top of a tree whose build/bin and scripts are
# this build's: from a local backup made by scripts/job-local (a run marked
# as a restore, --restore), and, through the README's own Apache server
# lines, a backup into a WebDAV collection and its restore. Each run ends
# with 0, and the restored folder equals the tree: diff -r, and each item's
# type, mode, owner, group and modification time (a hard-linked pair comes
# back from the stock server as two files, whose contents diff compares).
# Where the block's server cannot start (its folder below one that
# www-data may not search, or an Apache that refuses to start), the block,
# run as a script, stops there with a status other than 0: it neither takes
# a local folder backup/ for the collection nor restores from one.
. "$(dirname "$0")/lib.sh"
# The section's command blocks, each in the file $WORK/block.N.
readme_section "Taking a restore"
[ -s "$WORK/block.1" ] && [ -s "$WORK/block.2" ] && [ ! -e "$WORK/block.3" ] ||
  fail "the README's restore section does not hold two blocks of commands: $(cat "$WORK/section")"
grep -q -- '--master "$BACKUP"' "$WORK/block.1" || fail "the first block restores no local backup: $(cat "$WORK/block.1")"
expect "the local restore is marked as one (--restore)" grep -qw -- --restore "$WORK/block.1"
grep -q 'dav-apache start' "$WORK/block.2" || fail "the second block starts no server: $(cat "$WORK/block.2")"

readme_top
TREE=$WORK/tree
mkdir -p "$TREE/sub/deeper"
echo one >"$TREE/one"
head -c 300000 /dev/urandom >"$TREE/sub/big"
echo two >"$TREE/sub/deeper/two"
ln "$TREE/one" "$TREE/sub/hard"
ln -s ../one "$TREE/sub/link"
chmod 0640 "$TREE/sub/big"
chmod 0750 "$TREE/sub/deeper"
[ "$(id -u)" != 0 ] || chown 1234:2345 "$TREE/sub/deeper/two"
touch -d @1500000000 "$TREE/one" "$TREE/sub/deeper"
touch -h -d @1400000000 "$TREE/sub/link"
# The items below a folder: path, type, mode, owner, group, time.
items() { (cd "$1" && find . -mindepth 1 -printf '%P %y %m %u %g %Ts\n' | sort); }
# run NAME: the block's commands, each as written, from the top of the tree
run_block() {  # N NAME
  local status=0
  (cd "$TOP" && set -e && eval "$(cat "$WORK/block.$1")") >"$WORK/$2.out" 2>&1 || status=$?
  expect --show "$WORK/$2.out" "$2: the README's commands end with 0" test "$status" -eq 0
}
check_restored() {  # NAME TARGET
  expect "$1: diff -r finds no difference" diff -r "$TREE" "$2"
  expect_eq "$(items "$2")" "$(items "$TREE")" "$1: each item's type, mode, owner, group and time"
}

# A local backup of the tree, by scripts/job-local, and its restore.
(cd "$TOP" && MASTER=$TREE scripts/job-local) >"$WORK/job.out" 2>&1 || fail "job-local: $(cat "$WORK/job.out")"
BACKUP=$(dirname "$(grep -lx "$TREE" "$TOP"/build/sample/local/*/master)")/backup
[ -d "$BACKUP" ] || fail "no backup of $TREE: $(cat "$WORK/job.out")"
TARGET=$WORK/restored-local
export BACKUP TARGET TREE
run_block 1 local
check_restored local "$TARGET"

# The WebDAV backup and its restore, with the README's server.
DAV=$WORK/dav
TARGET=$WORK/restored-webdav
export DAV TARGET
trap '"$SRC/scripts/dav-apache" stop "$DAV" >/dev/null 2>&1 || true' EXIT
need_dav_apache
run_block 2 webdav
check_restored webdav "$TARGET"
expect_eq "$(ls "$DAV/data")" backup "the collection the backup went to"

# The WebDAV block where its server cannot start, run as a script (as a
# shell runs it by default: without -e). A stand-in for an Apache that
# refuses to start answers the list of its modules and fails.
cat >"$WORK/apache-refuses" <<'EOF'
#!/bin/sh
[ "$1" = -l ] && { echo "Compiled in modules:"; echo "  core.c"; exit 0; }
echo "stand-in: the server refuses to start" >&2
exit 1
EOF
chmod +x "$WORK/apache-refuses"
mkdir -m 0700 "$WORK/closed"
failed=0
# case | root only | $DAV | DAV_APACHE_HTTPD | what dav-apache says (grep -F)
while IFS='|' read -r name rootOnly dav httpd why; do
  if [ "$rootOnly" = yes ] && [ "$(id -u)" != 0 ]; then
    echo "$name: not checked (the server's workers are another user only as root)"
    continue
  fi
  rm -rf "$TOP/backup"
  failed=$((failed + 1))
  TARGET=$WORK/restored-failed-$failed
  status=0
  (cd "$TOP" && set +e +u +o pipefail && export DAV=$dav TARGET DAV_APACHE_HTTPD=$httpd &&
    eval "$(cat "$WORK/block.2")") >"$WORK/failed.out" 2>&1 || status=$?
  expect --show "$WORK/failed.out" "$name: the block ends with a status other than 0" test "$status" -ne 0
  expect --show "$WORK/failed.out" "$name: dav-apache says why" grep -qF -- "$why" "$WORK/failed.out"
  expect --show "$WORK/failed.out" "$name: no local folder backup/ is written" test ! -e "$TOP/backup"
  expect --show "$WORK/failed.out" "$name: nothing is restored" test ! -e "$TARGET"
done <<EOF
a folder above DAV that www-data may not search|yes|$WORK/closed/dav||cannot reach $WORK/closed/dav/data
an Apache that refuses to start|no|$WORK/refused-dav|$WORK/apache-refuses|stand-in: the server refuses to start
EOF
