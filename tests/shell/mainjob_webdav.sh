# scripts/job-webdav, the main job's WebDAV part, with a private HOME: both
# runs end 0 with the trees equal after each (the rerun synced nothing), the
# sample tree's line counts its files and their bytes, and
# nothing of this program is written outside its folder (no new file of the
# program's names under /var, /etc, /root, and nothing at all in HOME). When
# Apache's copy differs from the tree (an engine, through the script's
# JOB_BIN, that adds a file to the copy after its run), the script says so
# and exits 1.
. "$(dirname "$0")/lib.sh"
[ -x /usr/sbin/apache2 ] || skip "no Apache HTTP Server"
command -v curl >/dev/null || skip "no curl"
export HOME=$WORK/home TMPDIR=$WORK/tmp JOB_DIR=$WORK/job
mkdir -p "$HOME" "$TMPDIR"
chmod 0711 "$WORK"
touch "$WORK/stamp"
sleep 1  # a file written in the stamp's second is newer than it

status=0
JOB_BIN=$BIN timeout 600 "$SRC/scripts/job-webdav" >"$WORK/out" 2>&1 || status=$?
expect_eq "$status" 0 "exit status
$(tail -n 20 "$WORK/out")"
has() { grep -qx -- "$1" "$WORK/out"; }
expect --show "$WORK/out" "the sample tree's files and bytes" has "The tree: 2001 files, 50004736 bytes"
expect --show "$WORK/out" "the first run copies" has "first run: Sync complete: .* [1-9][0-9]* synced, .*(exit code 0)"
expect --show "$WORK/out" "trees equal after the first run" has "first run: trees equal"
expect --show "$WORK/out" "the rerun syncs nothing" has "second run: Sync complete: .* 0 synced, .*(exit code 0)"
expect --show "$WORK/out" "trees equal after the rerun" has "second run: trees equal"
expect "the engine's cache in the job's folder" test -d "$JOB_DIR/cache/manifest"
expect "the engine's logs in the job's folder" test -d "$JOB_DIR/home/Logs"

# Written elsewhere: a file of this program's names newer than the stamp that
# is this run's (other tests may write there meanwhile): named after this
# run's server (its port is in the engine's lock file names) or holding the
# job's folder; anything new in the private HOME.
port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$WORK/out" | head -1)
expect_eq "${port:+known}" known "the server's port shown"
: >"$WORK/outside"
while IFS= read -r -d '' f; do
  case $f in
    *"%3a$port%2f"* | *":$port/"*) echo "$f" >>"$WORK/outside" ;;
    *) grep -qaF "$JOB_DIR" "$f" 2>/dev/null && echo "$f" >>"$WORK/outside" ;;
  esac
done < <(find /var /etc /root -xdev -newer "$WORK/stamp" -type f \( -ipath '*tovri*' -o -ipath '*zadazav*' \) \
  -print0 2>/dev/null)
find "$HOME" -mindepth 1 >>"$WORK/outside"
expect --show "$WORK/outside" "nothing written outside its folder" test ! -s "$WORK/outside"
expect "no Apache left" test -z "$(pgrep -f "$TMPDIR/.*apache" || true)"
expect "the temporary folder removed" test -z "$(ls "$TMPDIR")"

# A copy that differs: the engine run, then one more file put into the copy.
mkdir "$WORK/bin"
ln -s "$BIN/config" "$WORK/bin/config"
cat >"$WORK/bin/TovriHarbor_Sync" <<SH
#!/bin/bash
"$BIN/TovriHarbor_Sync" "\$@" || exit
while [ \$# -gt 0 ]; do [ "\$1" = --slave ] && slave=\$2; shift; done
echo extra | curl -sf -T - "\${slave}extra.txt" >/dev/null
SH
chmod +x "$WORK/bin/TovriHarbor_Sync"
status=0
JOB_BIN=$WORK/bin JOB_DIR=$WORK/job2 timeout 600 "$SRC/scripts/job-webdav" >"$WORK/out2" 2>&1 || status=$?
expect_eq "$status" 1 "a copy that differs: exit status"
expect --show "$WORK/out2" "a copy that differs is named" \
  grep -qx "first run: Apache's files differ from the tree (see $WORK/job2/diff-first.log)" "$WORK/out2"
expect --show "$WORK/job2/diff-first.log" "the difference in its log" grep -q "extra.txt" "$WORK/job2/diff-first.log"
