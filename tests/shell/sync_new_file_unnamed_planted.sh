#!/bin/bash
# A small new file written without a name is linked at its name, which
# never replaces anything: where another user (nobody, in a sticky slave
# folder open to all) puts something at the name while the file is copied,
# the link meets it (EEXIST), the file takes its temporary's name and is
# renamed over it, as the replacement of a file under that name is.  So
# the rename's own rules decide, as for any temporary: the engine (root)
# replaces a file or a link put there, never following the link, and a
# folder put there stays whole while the copy fails.  An engine run by a
# user without the right to link a descriptor itself (nobody) names its
# files through /proc/self/fd.  Watched with strace.
. "$(dirname "$0")/lib.sh"
need_other_user
. "$(dirname "$0")/replace/common.sh"
need_strace
need_unnamed_files "$WORK"
replace_setup f
WORK=$(realpath "$WORK")
cd "$WORK"
SLOW=(--throttle_disk_write_throughput "rate=64k,burst_rate=64k,burst_time=1s,start=00:00,end=00:00")

# The master folder is sticky and open to all, so the slave folder is too.
mkdir -p m/pub theirs
chmod 1777 m/pub
echo first >m/pub/first
chown nobody theirs
echo "theirs" | as_other_user sh -c 'cat >"$1"' plant theirs/head
outside_state() { stat -c '%s %Y' theirs/head && sha1sum <theirs/head; }
RUN=(--master m --slave s --cache_path "$WORK/cache")
engine first
expect_eq "$rc" 0 "the first run: $(tail -1 out.first)"
expect_eq "$(stat -c %a s/pub)" 1777 "the slave folder is sticky and open to all"

# unnamed_open PID: the engine holds a file without a name in s/pub open
unnamed_open() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    case $(readlink "$fd" 2>/dev/null) in "$WORK/s/pub/#"*" (deleted)") return 0 ;; esac
  done
  return 1
}

#  planted  rc  the file under its name afterwards
while read -r kind code after; do
  name="$kind put at the name"
  # a new file each time: nothing of an earlier case under its name
  rm -f m/pub/f s/pub/f
  head -c $((640 << 10)) /dev/urandom >m/pub/f
  before=$(outside_state)
  # strace's child is the engine; strace ends with its status
  strace -f -qq -y -o "trace.$kind" -e trace=linkat,rename,renameat,renameat2 \
    "$SYNC" --disable_ipc "${RUN[@]}" "${SLOW[@]}" >"out.$kind" 2>&1 &
  pid=$!
  wait_until 120 eval 'unnamed_open "$(pgrep -P "$pid")"' ||
    fail "$name: the copy never got under way: $(tail -3 "out.$kind")"
  case $kind in
    file) echo planted | as_other_user sh -c 'cat >"$1"' plant s/pub/f ;;
    link) as_other_user ln -s "$WORK/theirs/head" s/pub/f ;;
    folder) as_other_user sh -c 'mkdir "$1" && echo kept >"$1/inside"' plant s/pub/f ;;
  esac
  set +e
  wait "$pid"
  rc=$?
  set -e
  expect_eq "$rc" "$code" "$name: the run's exit code: $(tail -1 "out.$kind")"
  expect_eq "$(grep -cE "linkat\(.*<$WORK/s/pub>, \"f\", .*= -1 EEXIST" "trace.$kind")" 1 \
    "$name: the link at the name meets it"
  expect_eq "$(grep -cE "linkat\(.*<$WORK/s/pub>, \"f\.krand\.0\.[0-9a-f]{32}\", .*= 0" "trace.$kind")" 1 \
    "$name: the file takes its temporary's name"
  expect_eq "$(grep -cE "renameat\([0-9]+<$WORK/s/pub>, \"f\.krand\.0\.[0-9a-f]{32}\", [0-9]+<$WORK/s/pub>, \"f\"" \
    "trace.$kind")" 1 "$name: and is renamed over it"
  case $after in
    backup)
      expect "$name: the file is backed up" cmp m/pub/f s/pub/f
      expect_eq "$(stray s)" "" "$name: no temporary is left"
      ;;
    kept)
      expect_eq "$(cat s/pub/f/inside 2>/dev/null)" kept "$name: what they put there stays whole"
      expect "$name: the data wait at the temporary's name" cmp m/pub/f "s/pub/$TEMP"
      as_other_user rm -rf s/pub/f
      rm -f "s/pub/$TEMP"
      ;;
  esac
  expect_eq "$(outside_state)" "$before" "$name: what a link led to is unchanged"
done <<'EOF'
file   0  backup
link   0  backup
folder 12 kept
EOF

# ---- a user without the right to link a descriptor itself
ENGINE=$(other_user_copy TovriHarbor_Sync) || fail "could not copy the engine for another user"
mkdir -p mine/d home-nobody
for i in 1 2 3; do head -c $((i * 1000)) /dev/urandom >"mine/d/n$i"; done
chmod -R a+rX mine
mkdir -m 0700 theirs-s
chown nobody theirs-s home-nobody
timeout 600 strace -f -qq -y -o trace.nobody -e trace=linkat,rename,renameat,renameat2 \
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
  env HOME="$WORK/home-nobody" TOVRI_HOME="$WORK/home-nobody" \
  "$ENGINE" --disable_ipc --master mine --slave theirs-s/s --cache_path "$WORK/home-nobody/cache" >out.nobody 2>&1 ||
  true
expect "nobody: backed up" diff -r mine theirs-s/s
for i in 1 2 3; do
  expect_eq "$(grep -cE "linkat\(AT_FDCWD[^,]*, \"/proc/self/fd/[0-9]+\", [0-9]+<$WORK/theirs-s/s/d>, \"n$i\", AT_SYMLINK_FOLLOW" \
    trace.nobody)" 1 "nobody: n$i is linked at its name through /proc/self/fd"
done
expect_eq "$(grep -c 'rename.*krand' trace.nobody || true)" 0 "nobody: nothing is renamed"
expect_eq "$(stray theirs-s)" "" "nobody: no temporary is left"
exit 0
