# A job runner (test-tool jobrun) killed while its mount program runs leaves
# the share's credentials file behind, for no process removes it then; the
# next job runner that starts removes it before its first task, and keeps a
# credentials file that a runner still running holds (one mounting beside
# it, whose program still waits).
. "$(dirname "$0")/lib.sh"

use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
# A mount program that says it runs, then waits until it is told to end.
cat >"$WORK/mount" <<'SH'
#!/bin/sh
echo $$ >"$HANG_DIR/pid"
while [ ! -e "$HANG_DIR/go" ]; do sleep 0.1; done
SH
chmod +x "$WORK/mount"
private=$("$TT" dirs private)
left() { find "$private" -maxdepth 1 -name 'mount-credentials-*' 2>/dev/null | sort; }

# Started, mounting, killed: its file stays.
mkdir "$WORK/first"
HANG_DIR=$WORK/first "$TT" jobrun --set mount_program="$WORK/mount" \
  "m map -- x --host=//u:Left9Pw@srv/share --target=/mnt/tl --fs=cifs" >"$WORK/first.out" 2>&1 &
runner=$!
wait_until 120 test -s "$WORK/first/pid" || fail "the mount program did not start"
kill -9 "$runner"
wait "$runner" 2>/dev/null || true
kill "$(cat "$WORK/first/pid")" 2>/dev/null || true
stale=$(left)
[ -n "$stale" ] || fail "the killed runner left no credentials file to remove"
expect "the file left holds the password" grep -q Left9Pw "$stale"

# A runner that holds its file while the next one starts.
mkdir "$WORK/second"
HANG_DIR=$WORK/second "$TT" jobrun --set mount_program="$WORK/mount" \
  "h map -- x --host=//u:Held7Pw@srv/share --target=/mnt/th --fs=cifs" >"$WORK/second.out" 2>&1 &
holder=$!
trap 'touch "$WORK/second/go"; wait $holder 2>/dev/null || true' EXIT
wait_until 120 test -s "$WORK/second/pid" || fail "the holding runner's mount program did not start"
held=$(left | grep -vxF "$stale")
[ -n "$held" ] || fail "the holding runner wrote no credentials file"

# The next runner starts: the killed runner's file goes, the held one stays.
"$TT" jobrun "n exe -- /bin/true" >"$WORK/next.out" 2>&1 || fail "the next runner failed: $(cat "$WORK/next.out")"
expect "the killed runner's credentials file is removed when a runner starts" test ! -e "$stale"
expect "a running runner's credentials file is kept" test -e "$held"
touch "$WORK/second/go"
wait "$holder" 2>/dev/null || true
grep -q "^TaskState .* state=2 .*task_hashid=h " "$WORK/second.out" ||
  expect_eq "$(cat "$WORK/second.out")" "map task h COMPLETED" "the holding runner's mount"
expect_eq "$(left)" "" "no credentials file left at the end"
