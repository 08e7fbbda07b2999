# What a local engine run says about itself: on a first run into an empty
# slave, over a small tree holding every item kind (nested folders whose
# times are set after their children, an empty folder, files, an empty file,
# a symbolic link, a hard-link pair), every item counts once as processed
# and once as synced; and a run that leaves an item out with a warning ends
# with exit code 11, while excluding an item on purpose, or replacing a
# FIFO on the slave by the master's file, does not.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

# engine ARGS...: output in $WORK/out, exit code in $rc
engine() {
  set +e
  "$ENGINE" --disable_ipc "$@" >out 2>&1
  rc=$?
  set -e
}
summary() { grep -oE 'Sync complete: [0-9]+ processed, [0-9]+ synced, [0-9]+ deleted' out || fail "no summary: $(tail -5 out)"; }

# ---- every item counted once
mkdir -p m/a/b/c m/empty
echo one >m/a/f1
echo two >m/a/b/f2
echo three >m/a/b/c/f3
: >m/zero
ln -s a/f1 m/link
ln m/a/f1 m/hard
touch -h -d '2020-01-02 03:04:05' m/link
touch -d '2020-01-02 03:04:05' m/a/b/c m/a/b m/a m/empty m
items=$(find m | wc -l)
engine --master m --slave s --cache_path cache
expect_eq "$rc" 0 "first run: $(tail -5 out)"
expect_eq "$(summary)" "Sync complete: $items processed, $items synced, 0 deleted" "first run summary"
diff -r --no-dereference m s || fail "the trees differ"
engine --master m --slave s --cache_path cache
expect_eq "$(summary)" "Sync complete: $items processed, 0 synced, 0 deleted" "unchanged rerun summary"

# ---- warnings end with 11, a chosen exclusion does not
# Each case: a name, how to make the trees, extra engine options, the code.
case_run() {
  local name=$1 setup=$2 code=$3
  shift 3
  rm -rf m s cache
  mkdir -p m s
  echo kept >m/kept
  eval "$setup"
  engine --master m --slave s --cache_path cache "$@"
  expect_eq "$rc" "$code" "$name: $(grep -iE 'warning|error|complete' out | head -5)"
  [ -f s/kept ] || fail "$name: the other file was not synced"
}
case_run "a FIFO on the master" 'mkfifo m/pipe' 11
case_run "a FIFO on the slave in the way of a file" 'echo data >m/x; mkfifo s/x' 0
# (a FIFO still there is never opened)
expect "the FIFO on the slave is replaced by the file" eval 'test -f s/x && cmp m/x s/x'
case_run "a socket on the master" \
  'python3 -c "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" m/sock' 11
case_run "an excluded file" 'echo secret >m/skip.tmp' 0 --exclude_files '*.tmp'
[ ! -e s/skip.tmp ] || fail "the excluded file was synced"
