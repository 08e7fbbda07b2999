#!/bin/bash
# A line a run shows with "Warning:" is a warning the exit code counts: a
# run of several masters one of whose roots does not exist (--multi_master
# with its --multi_rawmaster and --multi_remotemaster) syncs the rest,
# names the missing root in a warning line and ends with 11, run after run;
# the missing root of a one-master run ends it with 12, as ever.  A file
# that shrinks while it is copied (a file being written, its reads slowed
# down so that the copy is under way) is left out with a warning line, and
# the run ends with 11.  A restore from a WebDAV server whose listing names
# a folder x/ that it does not list as a collection leaves x out (the
# master describes it inconsistently) with a warning line naming it, and
# ends with 11; told to suppress x's errors (--exclude_errors), the run
# leaves it out all the same and ends with 0.  An item left out by a rule
# the run was given (an exclusion, a size limit) is said in a plain line,
# and the run ends with 0.  No run here ends with 0 after a "Warning:" line.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

# counted CODE FILE: a run that ended with CODE, its output in FILE, ended
# with 0 only without a "Warning:" line
counted() { [ "$1" != 0 ] || ! grep -q "^Warning:" "$2"; }
# run NAME CODE ARGS...: one engine run, its output in out.NAME; its exit
# code is CODE, and its warning lines are counted
run() {
  local run=$1 code=$2 status=0
  shift 2
  "$ENGINE" --disable_ipc "$@" >"out.$run" 2>&1 || status=$?
  expect_eq "$status" "$code" "$run: the exit code: $(grep -E 'Warning|Error|complete' "out.$run" | head -5)"
  expect --show "out.$run" "$run: no warning line in a run that ends with 0" counted "$status" "out.$run"
}

mkdir -p m/docs other
echo top >m/top
echo doc >m/docs/d
echo theirs >other/o
# ---- several masters, one root missing
for pass in first again; do
  run "joined, $pass" 11 --master m --slave s --cache_path cache \
    --multi_master "$WORK/gone" "$WORK/other" --multi_rawmaster "$WORK/gone" "$WORK/other" \
    --multi_remotemaster two three
  expect --show "out.joined, $pass" "joined, $pass: the missing root is named in a warning line" \
    grep -qE "^Warning: .*$WORK/gone.*No such file or directory" "out.joined, $pass"
  expect_eq "$(cat s/top s/docs/d s/three/o)" $'top\ndoc\ntheirs' "joined, $pass: the other masters are synced"
  expect "joined, $pass: nothing is made for the missing root" test ! -e s/two
done

# ---- one master whose root is missing: as ever
run "one master" 12 --master "$WORK/gone" --slave s1 --cache_path cache

# ---- a file that shrinks while it is copied
mkdir busy
head -c $((64 << 20)) /dev/urandom >busy/big
TEMP=$("$TT" utils replacement-name big)
# 20 reads of 64 KiB a second: the copy would take 50 s
"$ENGINE" --disable_ipc --master busy --slave s3 --cache_path cache --initdir --buffer_size 65536 \
  --throttle_disk_read_iops "rate=20,burst_rate=20,burst_time=1s,start=00:00,end=00:00" >out.busy 2>&1 &
pid=$!
wait_until 120 eval '[ "$(stat -c %s "s3/$TEMP" 2>/dev/null || echo 0)" -gt 0 ] || ! kill -0 "$pid" 2>/dev/null' ||
  fail "the copy of busy/big was not seen under way: $(tail -3 out.busy)"
truncate -s 65536 busy/big
status=0
wait "$pid" || status=$?
expect_eq "$status" 11 "a file that shrinks while it is copied: the exit code: $(grep -E 'Warning|big' out.busy | head -5)"
expect --show out.busy "a file that shrinks while it is copied: a warning line names it" \
  grep -qxE "Warning: [A-Za-z_.]+:[0-9]+ 'big' copy failed with File length changed" out.busy
expect "a file that shrinks while it is copied: it is not backed up" test ! -e s3/big

# ---- a WebDAV master that lists a folder as no collection
start_storage_server
mkdir -p "$STORE/root/lead/x"
echo a >"$STORE/root/lead/x/a"
echo k >"$STORE/root/lead/keep"
{
  printf '<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">\n'
  # response HREF RESOURCETYPE-AND-LENGTH
  response() {
    printf '<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>' "$1" "$2"
    printf '<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n'
  }
  response /lead/ '<D:resourcetype><D:collection/></D:resourcetype>'
  response /lead/x/ '<D:resourcetype/>'
  response /lead/keep '<D:resourcetype/><D:getcontentlength>2</D:getcontentlength>'
  printf '</D:multistatus>\n'
} >listing.xml
printf '{"faults": [{"method": "PROPFIND", "path": "/lead/", "depth": "1", "action": "body", "file": "%s"}]}' \
  "$WORK/listing.xml" >"$STORE/control"
run "no collection" 11 --master "${STORE_URL}lead/" --slave r1 --cache_path cache --initdir
expect --show "out.no collection" "no collection: a warning line names x" \
  grep -qxE "Warning: [A-Za-z_.]+:[0-9]+ 'x' read meta-data failed with the master describes it inconsistently" \
  "out.no collection"
expect "no collection: x is not restored" test ! -e r1/x
expect "no collection: the rest is" cmp "$STORE/root/lead/keep" r1/keep
run "no collection, errors suppressed" 0 --master "${STORE_URL}lead/" --slave r2 --cache_path cache --initdir \
  --exclude_errors x
expect "no collection, errors suppressed: x is not restored" test ! -e r2/x

# ---- items left out by the run's own rules
head -c 2000 /dev/urandom >m/large
echo log >m/docs/x.log
run excluded 0 --master m --slave s2 --cache_path cache --exclude_files '*.log' --max_size 1000
for left in "docs/x.log skipped: Skipping file due to file expression" \
  "large skipped: Skipping file due to max-size expression"; do
  expect --show out.excluded "excluded: a plain line says [$left]" grep -q "^[^ ]* $left" out.excluded
done
expect "excluded: neither is synced" test ! -e s2/docs/x.log -a ! -e s2/large
expect "excluded: the rest is" cmp m/docs/d s2/docs/d
exit 0
