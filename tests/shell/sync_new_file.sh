#!/bin/bash
# A new file never stands under its name until it is whole: its data go to
# its temporary, which is moved into place once complete.  A run killed
# part way through a new large file's copy (SIGKILL, throttled) leaves
# nothing under the file's name, and a restore taken meanwhile returns no
# short file under it; the next run resumes the temporary and completes the
# file.  A slave disk too small for the new file ends the run 12 with
# nothing under its name and no temporary left (its space is given back);
# with room, the next run completes it.  Small new files are written
# without a name in their folder and linked at their names once whole,
# never renamed; their folder is flushed once after those links, not once
# a file, and before the manifest is final (watched with strace where it
# can trace, and where the file system makes files without a name).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup big

SLOW=(--throttle_disk_write_throughput "rate=4m,burst_rate=4m,burst_time=1s,start=00:00,end=00:00")
JOB=(--cache_path "$WORK/cache" --manifest_mode input_output --allow_delete --check_time)
mkdir -p m
echo small >m/small

# ---- killed while the new file is copied
engine first --master m --slave s "${JOB[@]}"
expect_eq "$rc" 0 "the first run (no large file yet): $(tail -3 out.first)"
head -c $((32 << 20)) /dev/urandom >m/big
"$SYNC" --disable_ipc --master m --slave s "${JOB[@]}" "${SLOW[@]}" >out.killed 2>&1 &
pid=$!
under_way() { kill -0 "$pid" 2>/dev/null && [ "$(size_of "s/$TEMP")" -ge $((8 << 20)) ] || [ -e s/big ]; }
wait_until 120 under_way || fail "the copy never got under way: $(tail -3 out.killed)"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
expect "killed: nothing stands under the new file's name" test ! -e s/big
expect "killed: its data went to its temporary" test "$(size_of "s/$TEMP")" -gt 0
rm -rf restored
engine restore --restore --master s --slave restored
expect "killed: a restore meanwhile returns no short file under the name" test ! -e restored/big
expect "killed: the restore returns the rest" cmp m/small restored/small
engine rerun --master m --slave s "${JOB[@]}"
expect_eq "$rc" 0 "the next run: $(tail -3 out.rerun)"
expect --show out.rerun "the next run resumes the temporary" grep -q "Synced: appending to regular file big" out.rerun
expect "the next run completes the new file" cmp m/big s/big
expect_eq "$(stray s)" "" "no temporary is left"

# ---- a slave disk that cannot hold the new file
mkdir small
mount -t tmpfs -o size=8m tmpfs small 2>mount.err || skip "cannot mount a small tmpfs ($(cat mount.err))"
trap 'umount -l "$WORK/small" 2>/dev/null || true' EXIT
head -c $((12 << 20)) /dev/urandom >m/big
engine full --master m --slave small/s --cache_path "$WORK/cache-full"
expect_eq "$rc" 12 "a disk too small: exit code (an error): $(tail -3 out.full)"
expect "a disk too small: nothing stands under the new file's name" test ! -e small/s/big
expect_eq "$(stray small/s)" "" "a disk too small: its temporary is given back"
expect "a disk too small: the file that fits is copied" cmp m/small small/s/small
mount -o remount,size=32m small
engine room --master m --slave small/s --cache_path "$WORK/cache-full"
expect_eq "$rc" 0 "with room: $(tail -3 out.room)"
expect "with room: the next run completes the new file" cmp m/big small/s/big
expect_eq "$(stray small/s)" "" "with room: no temporary is left"

# ---- the folder of new files is flushed once, before the manifest is final
if command -v strace >/dev/null && strace -f -qq -o /dev/null true 2>/dev/null && unnamed_files_here "$WORK"; then
  W=$(realpath "$WORK")
  mkdir -p m2/sub
  for i in $(seq 1 12); do echo "file $i" >"m2/sub/f$i"; done
  TRACER=(strace -f -y -qq -e trace=openat,linkat,renameat,renameat2,rename,fsync,fdatasync -o trace)
  engine flush --master m2 --slave s2 --cache_path "$W/cache-flush" --manifest_mode input_output
  TRACER=()
  expect_eq "$rc" 0 "twelve new files: $(tail -3 out.flush)"
  expect "twelve new files: all copied" diff -r m2 s2
  expect_eq "$(grep -c "openat([0-9]*<$W/s2/sub>, \".\", [A-Z_|]*O_TMPFILE" trace || true)" 12 \
    "twelve new files: each written without a name in its folder"
  expect_eq "$(grep -cE "linkat\(.*, [0-9]+<$W/s2/sub>, \"f[0-9]+\", " trace || true)" 12 \
    "twelve new files: each linked at its name once whole"
  expect_eq "$(grep -cE 'rename[a-z0-9]*\(.*"f[0-9]+' trace || true)" 0 "twelve new files: none is renamed"
  expect_eq "$(grep -c "fsync([0-9]*<$W/s2/sub>)" trace || true)" 1 "twelve new files: their folder is flushed once"
  last=$(grep -n "linkat(.*<$W/s2/sub>, \"f[0-9]*\"" trace | tail -1 | cut -d: -f1)
  folder=$(grep -n "fsync([0-9]*<$W/s2/sub>)" trace | head -1 | cut -d: -f1)
  manifest=$(grep -n "rename(\"$W/cache-flush/manifest/[^\"]*_new.txt\".* = 0" trace | tail -1 | cut -d: -f1)
  expect --show trace "twelve new files: the flush follows the last link" test "${folder:-0}" -gt "${last:-0}" -a "${last:-0}" -gt 0
  expect --show trace "twelve new files: and comes before the manifest is final" test "${folder:-0}" -lt "${manifest:-0}"
fi
exit 0
