#!/bin/bash
# Names that move from one hard-link group of the master to another keep
# their own data and attributes in the backup, and the backup links them as
# the master does.
#
# The storage test server (which keeps links), with a manifest: x1,x2 and
# y1,y2 are two groups whose files have the same size and time; a run; then
# y2 joins x's group (ln -f x1 y2); a run; then x's file is made private; a
# run; then x2 and y1 swap groups (mv x2 t; mv y1 x2; mv t y1); a run.  A
# run that has uploaded nothing yet knows the server keeps links, so no run
# says it does not store them; after each run every name on the server
# holds its master's data, the server links the names the master links, a
# restore gives each name its master's data, mode and links, and an
# unchanged rerun syncs nothing.
#
# The same server without a manifest: k (private) and b share one file in
# the backup; in the master b leaves k's group and joins x's, whose file has
# the same size and time, so that the link counts stay as they were; the
# copy of k through its temporary is refused.  Nothing b carries is written
# through the file k still shares: k keeps its own mode and data, b and x
# are linked with x's data.
#
# A local backup with a manifest: a is a file of its own, b and c one file
# of the same size and time; b is moved over a (a takes b's file: a and c
# are now one file).  The backup's a gets b's data before c is linked to
# it: neither name keeps a's old data.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"

modes() { (cd "$1" && shift && stat -c '%n %a' "$@"); }

# ---- the storage server, with a manifest
mkdir -p dav
printf 'x data\n' >dav/x1
ln dav/x1 dav/x2
printf 'y data\n' >dav/y1
ln dav/y1 dav/y2
touch -d 2020-01-01 dav/x1 dav/y1
NAMES="x1 x2 y1 y2"
STORED=$STORE/root/dav
DAV=(-m "$WORK/dav/" -s "${STORE_URL}dav/" --cache_path "$WORK/dav-cache" --manifest_mode input_output
  --allow_delete --check_time --subfile_mode none --initdir)
for step in first join private swap; do
  case $step in
    join) ln -f dav/x1 dav/y2 ;;
    private) chmod 0600 dav/x1 ;;
    swap) mv dav/x2 dav/t && mv dav/y1 dav/x2 && mv dav/t dav/y1 ;;
  esac
  run "dav-$step" "${DAV[@]}"
  expect --show "$WORK/dav-$step.out" "storage, $step: the run exits 0" test "$(cat "$WORK/dav-$step.rc")" = 0
  expect --show "$WORK/dav-$step.out" "storage, $step: no line says the server stores no hard links" \
    ! grep -q 'does not store hard links' "$WORK/dav-$step.out"
  # shellcheck disable=SC2086
  holds "storage, $step" dav "$STORED" $NAMES
  # shellcheck disable=SC2086
  expect_eq "$(groups "$STORED" $NAMES)" "$(groups dav $NAMES)" "storage, $step: the server links the names as the master does"
  run "dav-$step-restore" -m "${STORE_URL}dav/" -s "$WORK/dav-$step-restored/" --manifest_mode none --initdir
  expect_eq "$(cat "$WORK/dav-$step-restore.rc")" 0 "storage, $step: the restore exits 0"
  # shellcheck disable=SC2086
  holds "storage, $step, restored" dav "dav-$step-restored" $NAMES
  # shellcheck disable=SC2086
  expect_eq "$(modes "dav-$step-restored" $NAMES)" "$(modes dav $NAMES)" "storage, $step: the restore gives the modes"
  # shellcheck disable=SC2086
  expect_eq "$(groups "dav-$step-restored" $NAMES)" "$(groups dav $NAMES)" "storage, $step: the restore links the names"
  run "dav-$step-again" "${DAV[@]}"
  expect_eq "$(summary "dav-$step-again")" "Sync complete: 5 processed, 0 synced, 0 deleted" \
    "storage, $step: an unchanged rerun syncs nothing"
done

# ---- the storage server, without a manifest: the copy of k refused
mkdir -p shared
printf 'k data\n' >shared/k
ln shared/k shared/b
chmod 0600 shared/k
printf 'x data\n' >shared/x
chmod 0644 shared/x
touch -d 2020-01-01 shared/k shared/x
SHARED=(-m "$WORK/shared/" -s "${STORE_URL}shared/" --manifest_mode none --check_time --subfile_mode none --initdir)
run shared-first "${SHARED[@]}"
expect_eq "$(cat "$WORK/shared-first.rc")" 0 "shared: the first run exits 0"
expect_eq "$(groups "$STORE/root/shared" b k x)" "$(printf ' b k\n x')" "shared: the first run links b and k"
ln -f shared/x shared/b
printf '{"faults": [{"method": "PUT", "path": "/shared/%s", "action": "status", "status": 403},
  {"method": "MOVE", "path": "/shared/%s", "action": "status", "status": 403}]}\n' \
  "$("$TT" utils replacement-name k)" "$("$TT" utils replacement-name k)" >"$STORE/control"
run shared-second "${SHARED[@]}"
rm -f "$STORE/control"
run shared-restore -m "${STORE_URL}shared/" -s "$WORK/shared-restored/" --manifest_mode none --initdir
expect_eq "$(cat "$WORK/shared-restore.rc")" 0 "shared: the restore exits 0"
expect_eq "$(stat -c %a shared-restored/k)" 600 "shared: the backup's k keeps its own mode"
holds shared shared shared-restored b k x
holds "shared, on the server" shared "$STORE/root/shared" b k x
expect_eq "$(groups "$STORE/root/shared" b k x)" "$(printf ' b x\n k')" "shared: the server links b with x, not with k"

# ---- a local backup with a manifest: a file moved over another
mkdir -p moved
printf 'a data\n' >moved/a
printf 'b data\n' >moved/b
ln moved/b moved/c
touch -d 2020-01-01 moved/a moved/b
MOVED=(-m "$WORK/moved/" -s "$WORK/moved-backup/" --cache_path "$WORK/moved-cache" --manifest_mode input_output
  --allow_delete --check_time --subfile_mode none --initdir)
run moved-first "${MOVED[@]}"
mv moved/b moved/a
run moved-second "${MOVED[@]}"
expect_eq "$(cat "$WORK/moved-first.rc") $(cat "$WORK/moved-second.rc")" "0 0" "moved: the runs exit 0"
holds moved moved moved-backup a c
expect_eq "$(groups moved-backup a c)" " a c" "moved: the backup links a and c"
run moved-third "${MOVED[@]}"
expect_eq "$(summary moved-third)" "Sync complete: 3 processed, 0 synced, 0 deleted" "moved: the next run syncs nothing"
echo "sync hard-link regroup: ok"
