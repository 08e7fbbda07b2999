#!/bin/bash
# A small new file (up to 1 MiB) on a local slave is written without a name
# in its folder (O_TMPFILE) and linked at its name once whole (linkat):
# nothing stands under any name while its data arrive, its temporary's name
# is never used, and no rename happens in its folder.  A larger new file,
# and the replacement of a file that was there, keep the named temporary
# (made exclusively) and its rename.  A run killed (SIGKILL) while such
# files are copied leaves no temporary and no short file under any name, a
# restore taken then returns none, and the next run completes them.  Where
# the file system refuses files without a name (the kernel answering
# O_TMPFILE with EOPNOTSUPP, EISDIR or EINVAL, through a seccomp filter),
# the named temporary serves as before; where the kernel refuses to link a
# descriptor itself though the capabilities allow it, /proc/self/fd serves.
# Watched with strace (-y names the folder of each call's descriptor).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
need_strace
need_unnamed_files "$WORK"
replace_setup f
WORK=$(realpath "$WORK")
cd "$WORK"
CALLS=(-e trace=openat,linkat,rename,renameat,renameat2)

# linked TRACE FOLDER NAME: the links of a file without a name at NAME in
# FOLDER (below $WORK); renamed TRACE FOLDER NAME: the renames of NAME's
# temporary to NAME; named TRACE FOLDER NAME: the calls that name NAME's
# temporary; exclusive TRACE FOLDER NAME: its exclusive creations.
linked() { grep -cE "linkat\(.*, [0-9]+<$WORK/$2>, \"$3\", " "$1" || true; }
renamed() {
  grep -cE "rename[a-z0-9]*\([0-9]+<$WORK/$2>, \"$3\.krand\.0\.[0-9a-f]{32}\", [0-9]+<$WORK/$2>, \"$3\"" "$1" || true
}
named() { grep -cE "<$WORK/$2>, \"$3\.krand\.0\.[0-9a-f]{32}\"" "$1" || true; }
exclusive() { grep -cE "openat\([0-9]+<$WORK/$2>, \"$3\.krand\.0\.[0-9a-f]{32}\", O_RDWR\|O_CREAT\|O_EXCL" "$1" || true; }

# ---- which files take which road
mkdir -p m/d
head -c 5000 /dev/urandom >m/d/small
head -c $((1 << 20)) /dev/urandom >m/d/edge
head -c $(((1 << 20) + 1)) /dev/urandom >m/d/over
echo first >m/d/changed
touch -d @1500000000 m/d/*
RUN=(--master m --slave s --cache_path "$WORK/cache")
TRACER=(strace -f -qq -y -o trace.new "${CALLS[@]}")
engine new
TRACER=()
expect_eq "$rc" 0 "new files: $(tail -1 out.new)"
expect "new files: backed up" diff -r m s
#  file     linked  renamed  road
while read -r file link rename road; do
  expect_eq "$(linked trace.new s/d "$file") $(renamed trace.new s/d "$file")" "$link $rename" \
    "new file $file: $road"
done <<'EOF'
small   1 0 written without a name and linked at its name
edge    1 0 written without a name and linked at its name (1 MiB)
changed 1 0 written without a name and linked at its name
over    0 1 written to its named temporary and renamed (over 1 MiB)
EOF
for file in small edge changed; do
  expect_eq "$(named trace.new s/d "$file")" 0 "new file $file: its temporary's name is never used"
done
expect_eq "$(exclusive trace.new s/d over)" 1 "new file over: its temporary is made exclusively"
expect_eq "$(grep -c "openat([0-9]*<$WORK/s/d>, \".\", O_RDWR|O_CLOEXEC|O_TMPFILE" trace.new)" 3 \
  "new files: three made without a name in their folder"

echo second >m/d/changed
head -c 3000 /dev/urandom >m/d/later
touch -d @1500000100 m/d/changed m/d/later
TRACER=(strace -f -qq -y -o trace.changed "${CALLS[@]}")
engine changed
TRACER=()
expect_eq "$rc" 0 "a changed file: $(tail -1 out.changed)"
expect "a changed file: backed up" diff -r m s
expect_eq "$(linked trace.changed s/d changed) $(renamed trace.changed s/d changed)" "0 1" \
  "a changed file: written to its named temporary and renamed over it"
expect_eq "$(linked trace.changed s/d later) $(renamed trace.changed s/d later)" "1 0" \
  "a new file beside it: linked at its name"
expect_eq "$(stray s)" "" "no temporary is left"

# ---- killed while small new files are copied
mkdir -p m3/a m3/b
for i in $(seq 1 200); do
  head -c 24576 /dev/urandom >"m3/a/f$i"
  head -c 24576 /dev/urandom >"m3/b/f$i"
done
SLOW=(--throttle_disk_write_throughput "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00")
"$SYNC" --disable_ipc --master m3 --slave s3 --cache_path "$WORK/cache3" "${SLOW[@]}" >out.killed 2>&1 &
pid=$!
under_way() { kill -0 "$pid" 2>/dev/null && [ -n "$(find s3 -type f -name 'f*' 2>/dev/null | head -1)" ]; }
wait_until 120 under_way || fail "the copy never got under way: $(tail -3 out.killed)"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
copied=$(find s3 -type f | wc -l)
expect "killed: some of the files were copied, not all ($copied of 400)" test "$copied" -gt 0 -a "$copied" -lt 400
expect_eq "$(stray s3)" "" "killed: no temporary is left"
short=$(cd s3 && find . -type f | while read -r f; do cmp -s "$f" "../m3/$f" || echo "$f"; done)
expect_eq "$short" "" "killed: every file under its name is whole"
rm -rf restored
engine restore --restore --master s3 --slave restored --cache_path "$WORK/cache-restore"
short=$(cd restored && find . -type f | while read -r f; do cmp -s "$f" "../m3/$f" || echo "$f"; done)
expect_eq "$short" "" "killed: a restore then returns no short file"
engine rerun --master m3 --slave s3 --cache_path "$WORK/cache3"
expect_eq "$rc" 0 "killed: the next run: $(tail -1 out.rerun)"
expect "killed: the next run completes the files" diff -r m3 s3
expect_eq "$(stray s3)" "" "killed: the next run leaves no temporary"

# ---- a file system that refuses files without a name
mkdir -p m4/d
for i in 1 2 3; do head -c $((i * 2000)) /dev/urandom >"m4/d/n$i"; done
for err in EOPNOTSUPP EISDIR EINVAL; do
  set +e
  # prints the errno of the refused open (its number; "made" if none)
  "$TT" refuse-unnamed "$err" python3 -c '
import os
try:
    os.open(".", os.O_TMPFILE | os.O_RDWR, 0o600)
    print("made")
except OSError as e:
    print(e.errno)' >refused.out 2>refused.err
  filter=$?
  set -e
  [ "$filter" != 3 ] || skip "the kernel's calls cannot be filtered here (seccomp): $(cat refused.err)"
  number=$(python3 -c "import errno; print(errno.$err)")
  [ "$(cat refused.out)" = "$number" ] ||
    fail "the filter does not refuse with $err: $(cat refused.out refused.err)"
  rm -rf s4
  TRACER=(strace -f -qq -y -o "trace.$err" "${CALLS[@]}" "$TT" refuse-unnamed "$err")
  engine "refused $err" --master m4 --slave s4 --cache_path "$WORK/cache4-$err" --threads 1
  TRACER=()
  expect_eq "$rc" 0 "refused ($err): $(tail -1 "out.refused $err")"
  expect "refused ($err): backed up" diff -r m4 s4
  expect --show "trace.$err" "refused ($err): a file without a name was asked for and refused" \
    grep -qE "O_TMPFILE, 0600\) += -1 $err" "trace.$err"
  moves=""
  for i in 1 2 3; do
    moves="$moves $(exclusive "trace.$err" s4/d "n$i")$(renamed "trace.$err" s4/d "n$i")$(linked "trace.$err" s4/d "n$i")"
  done
  expect_eq "$moves" " 110 110 110" "refused ($err): each file written to its named temporary and renamed"
  expect_eq "$(stray s4)" "" "refused ($err): no temporary is left"
done

# ---- a kernel that refuses the link of a descriptor that the capabilities
# allow (as one asking for the right in the first user namespace refuses a
# container's root): root takes that road first, then /proc/self/fd
if [ "$(id -u)" = 0 ]; then
  mkdir -p m5/d
  for i in 1 2 3; do head -c $((i * 1500)) /dev/urandom >"m5/d/l$i"; done
  for err in ENOENT EPERM; do
    rm -rf s5
    TRACER=(strace -f -qq -y -o "trace.link-$err" "${CALLS[@]}" "$TT" refuse-unnamed --link "$err")
    engine "link refused $err" --master m5 --slave s5 --cache_path "$WORK/cache5-$err" --threads 1
    TRACER=()
    expect_eq "$rc" 0 "link refused ($err): $(tail -1 "out.link refused $err")"
    expect "link refused ($err): backed up" diff -r m5 s5
    expect_eq "$(grep -cE "linkat\([0-9]+<[^>]*>[^,]*, \"\", .*AT_EMPTY_PATH\) += -1 $err" "trace.link-$err" || true)" 1 \
      "link refused ($err): the descriptor's own link is tried once"
    expect_eq "$(grep -cE 'linkat\(AT_FDCWD[^,]*, "/proc/self/fd/[0-9]+", .*AT_SYMLINK_FOLLOW\) += 0' \
      "trace.link-$err" || true)" 3 "link refused ($err): every file is linked through /proc/self/fd"
    expect_eq "$(stray s5)" "" "link refused ($err): no temporary is left"
  done
else
  echo "# not root: the road of a descriptor's own link is not taken, nor its refusal"
fi
exit 0
