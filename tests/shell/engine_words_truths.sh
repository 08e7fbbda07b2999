#!/bin/bash
# What a run says agrees with what it did and with its exit code.
#
# The notices that leave the exit code 0 (an option the engine does not
# know, a destination without hard links, extended attributes outside
# user.*, a restore of an item whose attributes the server does not hold)
# are plain lines, never "Warning:" or "Error:" ones, their runs end with 0,
# and the README's exit-code table names each of them in its row for 0.
#
# Words that misled: a successful run to a stock Apache says no "failed"
# for what it expects to be absent of its own making (a new or a replaced
# file's temporary); the absent root of a first run and the folder above it
# that --initdir makes are said, as every look of the run's set-up is;
# a restore of a file whose properties the server could not store (a name
# of 255 bytes) says which attributes it could not give it, and only of it.
#
# A line's level agrees with the exit code, and a line names the cause the
# user knows: a file the run may not read is a "Warning:" (11), in a
# compare-only run too, whose difference lines still name what differs; a
# file that cannot be written for want of space is an "Error:" (12, or 28
# for the one file of a run) that names the file, never its temporary, nor
# an empty name; a configuration error names the option, or says what is
# missing, never the code's test.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
# A small disk, where one can be mounted (before Apache, whose clean-up
# comes after the unmount).
mkdir small
full=
if mount -t tmpfs -o size=3m tmpfs small 2>/dev/null; then
  full=1
  trap 'umount -l "$WORK/small" 2>/dev/null || true' EXIT
fi
start_dav_apache

# run NAME ARGS...: one engine run, its output in NAME.out, its exit code in NAME.rc
run() {
  local name=$1 rc=0
  shift
  timeout 600 "$SYNC" --disable_ipc "$@" >"$name.out" 2>&1 </dev/null || rc=$?
  echo "$rc" >"$name.rc"
}
ZERO_ROW=$(grep '^| 0 |' "$SRC/README.md")
[ -n "$ZERO_ROW" ] || fail "the README has no row for exit code 0"

# ---- the notices that leave the code 0
mkdir -p small hl/sub xattr long
echo a >small/a
echo b >small/b
echo one >hl/one
ln hl/one hl/sub/one-again
echo acl >xattr/acl
LONG=$(printf 'n%.0s' $(seq 1 255))
echo long >"long/$LONG"
echo short >long/short
touch -d @1500000000 "long/$LONG" long/short
run unknown -m small/ -s local-unknown/ --initdir --no_such_option
run hardlinks -m hl/ -s "${DAV_URL}hardlinks/"
acl=
if command -v setfattr >/dev/null &&
  setfattr -n system.posix_acl_access \
    -v 0x0200000001000600ffffffff02000400e803000004000400ffffffff10000400ffffffff20000400ffffffff xattr/acl 2>/dev/null; then
  acl=1
  run xattr -m xattr/ -s local-xattr/ --initdir --enable_xattr
else
  echo "extended attributes: not checked (no setfattr, or no POSIX ACLs on $WORK)"
fi
# The server cannot store the properties of the long name (its property
# database's file name would be too long): the backup stores the file
# without them (and says so in its own error), and the restore has none.
run backup -m long/ -s "${DAV_URL}backup/" --max_retries 0
curl -sS "${DAV_URL}backup/$LONG" | cmp -s - "long/$LONG" || fail "the long name did not reach the server"
mkdir restore
run restore -m "${DAV_URL}backup/" -s restore/

# case | the line after its source position (grep -E) | the line as the README's row for 0 quotes it
while IFS='|' read -r name line quoted; do
  [ -n "$name" ] || continue
  if [ "$name" = xattr ] && [ -z "$acl" ]; then continue; fi
  expect_eq "$(cat "$name.rc")" 0 "$name: the exit code"
  expect --show "$name.out" "$name: the line" grep -Eq "^[A-Za-z_.]+:[0-9]+ $line" "$name.out"
  expect --show "$name.out" "$name: no line says Warning: or Error:" ! grep -Eq '^(Warning|Error): ' "$name.out"
  expect "$name: the README's row for 0 names [$quoted]" eval 'grep -qF -- "$quoted" <<<"$ZERO_ROW"'
done <<'TABLE'
unknown|Unrecognized option --no_such_option is ignored$|"Unrecognized option OPTION is ignored"
hardlinks|The destination does not store hard links; hard-linked files are sent as separate files$|"The destination does not store hard links; hard-linked files are sent as separate files"
xattr|Extended attributes not carried: 1 on 1 items \(1 POSIX ACL, 0 security\.\*, 0 trusted\.\*, 0 other\)|"Extended attributes not carried: N on M items (...)"
restore|Restored regular file n{255} without its modification time, mode, owner and group, which the source does not hold: it keeps what it was made with$|"Restored TYPE NAME without its modification time, ..., which the source does not hold: ..."
TABLE
expect_eq "$(grep -c '^| 0 |' "$SRC/README.md")" 1 "one row for exit code 0"

# ---- words that misled
# case | what must not be said (grep -E) or must be said (a leading "+")
check_words() {  # NAME PATTERN
  if [ "${2:0:1}" = + ]; then
    expect --show "$1.out" "$1: says [${2:1}]" grep -Eq "${2:1}" "$1.out"
  else
    expect --show "$1.out" "$1: does not say [$2]" ! grep -Eq "$2" "$1.out"
  fi
}
run first -m small/ -s "${DAV_URL}new/first/" --initdir
echo changed >>small/a
run replaced -m small/ -s "${DAV_URL}new/first/"
while IFS='|' read -r name pattern; do
  [ -n "$name" ] || continue
  check_words "$name" "$pattern"
done <<'TABLE'
first|failed with .*(/a|/b|krand[^']*)' in module
first|+Sync complete: 3 processed, 3 synced, 0 deleted
replaced| failed|failed with
replaced|+Sync complete: 3 processed, 1 synced, 0 deleted
restore|Restored regular file short
restore| failed|failed with
TABLE
for name in first replaced; do expect_eq "$(cat "$name.rc")" 0 "$name: the exit code"; done
# The words are true: the long name has the time of the restore, the short
# one its own.
expect_eq "$(stat -c %Y restore/short)" 1500000000 "restore: the short name's time"
expect "restore: the long name's time is not its own ($(stat -c %Y "restore/$LONG"))" \
  [ "$(stat -c %Y "restore/$LONG")" != 1500000000 ]
# ---- the line's level and the exit code agree
cases=(noslave nomaster hashes)
run noslave -m small/
run nomaster -s small/nothing/
run hashes -m small/ -s small/nothing/ --ignore_hashes --check_hashes
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  # A file and a folder another user may not read; in the compare-only run
  # a changed file as well.
  mkdir -p other/m/sub other/home
  echo readable >other/m/a
  echo secret >other/m/b
  echo c >other/m/sub/c
  chown -R nobody other
  chown root other/m/b other/m/sub
  chmod 0600 other/m/b
  chmod 0700 other/m/sub
  OTHER=$(other_user_copy TovriHarbor_Sync) || fail "could not copy the engine for another user"
  as_other() {  # NAME ARGS...
    local name=$1 rc=0
    shift
    # the copy's configuration beside it: the build's may lie in a folder
    # private to its owner
    (cd other && as_other_user env HOME="$WORK/other/home" TOVRI_HOME="$WORK/other/home" \
      KAPPDIR="$(dirname "$OTHER")" timeout 600 "$OTHER" --disable_ipc "$@") >"$name.out" 2>&1 </dev/null || rc=$?
    echo "$rc" >"$name.rc"
  }
  as_other unreadable -m m/ -s s/
  echo changed >>other/m/a
  as_other compare -m m/ -s s/ --diff_only
  cat other/home/Logs/diff-*.log >compare.diff
  cases+=(unreadable compare)
else
  echo "unreadable items: not checked (not root, no setpriv or no user nobody)"
fi
if [ -n "$full" ]; then
  for i in 1 2 3; do head -c $((1200 << 10)) /dev/urandom >"small-$i"; done
  mkdir -p fill
  mv small-1 small-2 small-3 fill/
  run full -m fill/ -s small/s/ --threads 3
  rm -rf small/s
  head -c $((4 << 20)) /dev/urandom >one
  run one -m one -s small/one
  cases+=(full one)
else
  echo "a full disk: not checked (no tmpfs can be mounted here)"
fi
# case | its exit code | a line it says (grep -E), or one it must not say (a leading "!")
while IFS='|' read -r name code pattern; do
  [ -n "$name" ] || continue
  [[ " ${cases[*]} " == *" $name "* ]] || continue
  expect_eq "$(cat "$name.rc")" "$code" "$name: the exit code"
  if [ "${pattern:0:1}" = '!' ]; then
    expect --show "$name.out" "$name: does not say [${pattern:1}]" ! grep -Eq -- "${pattern:1}" "$name.out"
  else
    expect --show "$name.out" "$name: says [$pattern]" grep -Eq -- "$pattern" "$name.out"
  fi
done <<'TABLE'
noslave|26|^Configuration error: master and slave arguments are mandatory \(no --slave is given\)$
noslave|26|!^Configuration error: .*(!|\|\|)
nomaster|26|^Configuration error: master and slave arguments are mandatory \(no --master is given\)$
hashes|26|^Configuration error: ignore_hashes and check_hashes are mutually exclusive$
unreadable|11|^Warning: KLocalFileOps:[0-9]+ Could not open m/b: Permission denied
unreadable|11|^Warning: KLocalFileOps:[0-9]+ Could not open the directory m/sub/: Permission denied
unreadable|11|!^Error: 
compare|11|^Warning: KSyncReport:[0-9]+ Not synced: modifying regular file a \(syncing in diff-only mode
compare|11|^Warning: KLocalFileOps:[0-9]+ Could not open the directory m/sub/: Permission denied
compare|11|!^Error: 
full|12|^Error: KLocalFileOps:[0-9]+ Could not write small/s/small-[123]: No space left on device
full|12|^KSyncReport:[0-9]+ Skipped: regular file small-[123] \(error writing item \(failed write file \(No space left on device\)
full|12|!^(Error|Warning): .*krand
one|28|^Error: KLocalFileOps:[0-9]+ Could not write small/one: No space left on device
one|28|!^(Error|Warning): .*krand
one|28|!Skipped: regular file  
one|28|!^[A-Za-z_.]+:[0-9]+ : 
TABLE
if [[ " ${cases[*]} " == *" compare "* ]]; then
  expect --show compare.diff "compare: the diff log names what differs" grep -q ' a: Sizes differ' compare.diff
fi
ROW_11=$(grep '^| 11 |' "$SRC/README.md")
expect "the README's row for 11 ties it to the lines that say Warning:" eval 'grep -qF "\"Warning:\"" <<<"$ROW_11"'
expect "the README's compare-only runs put a warning before a difference" \
  grep -qiF "a warning comes first" "$SRC/README.md"

# ---- symbolic links: their log lists them, the console says once where
# Each link a run makes or changes is a line of the symbolic-link log, and
# the console names that log in one line; a link left as it was (an
# unchanged rerun) is a skip: neither line.  A restore gives a link no
# mode, so none is missing from it.
mkdir -p links/d
echo f >links/f
ln -s f links/l1
ln -s ../f links/d/up
ln -s nowhere links/dangling
LINKS=3
SYMLOG=$TOVRI_HOME/Logs
linklog() { cat "$SYMLOG"/symlink-*.log 2>/dev/null | grep -c ' Symbolic link ' || true; }
# link_case NAME EXPECTED-CODE NEW-LOG-LINES LISTED ARGS...: one run whose
# symbolic-link log gains NEW-LOG-LINES lines and whose console names the
# log LISTED times (0 or 1); no console line names a link of its own
link_case() {
  local name=$1 code=$2 logged=$3 listed=$4 before
  shift 4
  before=$(linklog)
  run "$name" "$@"
  expect_eq "$(cat "$name.rc")" "$code" "$name: the exit code"
  expect_eq "$(($(linklog) - before))" "$logged" "$name: the links the symbolic-link log gains"
  expect_eq "$(grep -c "Symbolic links are listed in the log folder $SYMLOG\$" "$name.out" || true)" "$listed" \
    "$name: the lines naming the symbolic-link log"
  expect --show "$name.out" "$name: no console line names a link" ! grep -q 'Symbolic link [^s]' "$name.out"
  expect --show "$name.out" "$name: no link is said to miss its mode" ! grep -q 'Restored shortcut' "$name.out"
}
link_case link-backup 0 "$LINKS" 1 -m links/ -s "${DAV_URL}links/" --initdir
link_case link-rerun 0 0 0 -m links/ -s "${DAV_URL}links/"
# an unchanged rerun says only that it started and ended
expect_eq "$(grep -c . link-rerun.out)" 4 "link-rerun: the lines of an unchanged rerun"
mkdir link-restore
link_case link-restore 0 "$LINKS" 1 -m "${DAV_URL}links/" -s link-restore/
expect_eq "$(readlink link-restore/l1) $(readlink link-restore/d/up) $(readlink link-restore/dangling)" \
  "f ../f nowhere" "link-restore: the links' targets"
link_case link-restore-again 0 0 0 -m "${DAV_URL}links/" -s link-restore/
expect_eq "$(grep -c . link-restore-again.out)" 4 "link-restore-again: the lines of an unchanged restore"
link_case link-local 0 "$LINKS" 1 -m links/ -s link-local/ --initdir
link_case link-local-rerun 0 0 0 -m links/ -s link-local/
expect_eq "$(grep -c . link-local-rerun.out)" 4 "link-local-rerun: the lines of an unchanged rerun"
# a link that points elsewhere now is made again: it is listed, alone
ln -sfn elsewhere links/l1
link_case link-retarget 0 1 1 -m links/ -s link-local/
cat "$SYMLOG"/symlink-*.log >symlinks.log
expect --show symlinks.log "link-retarget: the log names the link and its new target" \
  grep -q ' Symbolic link l1 -> elsewhere$' symlinks.log

echo "engine words truths: ok"
