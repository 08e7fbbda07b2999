#!/bin/bash
# A backup whose folder was emptied or removed behind the manifest's back (a
# backup disk not mounted, a wiped folder), run as a scheduled job runs it
# (the manifest read and written): the run says so in one line naming the
# backup and the manifest, ends with a warning, and fills the backup again;
# the run after it finds nothing to do.  A folder that holds anything is not
# taken for an emptied one, and a manifest that records nothing but the root
# is trusted as before.  Against
# a local folder and a stock Apache mod_dav.
. "$(dirname "$0")/lib.sh"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

mkdir -p m/d/sub
echo a >m/d/a
echo b >m/d/sub/b
echo t >m/t

# run NAME SLAVE CACHE [OPTIONS...]: one run of m onto SLAVE; output in out.NAME
run() {
  local name=$1 slave=$2 cache=$3
  shift 3
  set +e
  timeout 300 "$SYNC" --disable_ipc --master m/ --slave "$slave" --cache_path "$WORK/$cache" \
    --manifest_mode input_output --allow_delete --check_time --subfile_mode none --no_hardlink_support \
    --disable_temporal_assert_log "$@" >"out.$name" 2>&1
  rc=$?
  set -e
}
# said NAME: the lines of out.NAME that say the backup was found emptied
said() { grep -c "while its manifest .* records its contents" "out.$1" || true; }
manifest_of() { find "$WORK/$1" -name '*_current.txt'; }

# told NAME SLAVE CACHE WHAT: the run NAME found SLAVE emptied (WHAT: "holds
# nothing" or "does not exist") and said so once, naming it and the manifest
told() {
  local name=$1 slave=$2 cache=$3 what=$4
  expect_eq "$rc" 11 "$name: exit code (a warning)"
  expect_eq "$(said "$name")" 1 "$name: one line says the backup was emptied"
  expect --show "out.$name" "$name: the line names the backup, what it is, and the manifest" \
    grep -qF "Backup $slave $what while its manifest $(manifest_of "$cache") records its contents" "out.$name"
  expect --show "out.$name" "$name: the run completed" grep -q "Sync complete: " "out.$name"
}
# quiet NAME: an ordinary rerun, nothing to do
quiet() {
  expect_eq "$rc" 0 "$1: exit code"
  expect_eq "$(said "$1")" 0 "$1: nothing said of an emptied backup"
  expect --show "out.$1" "$1: nothing to do" grep -qE "Sync complete: [0-9]+ processed, 0 synced, 0 deleted" "out.$1"
}

# ---- local folder
for how in emptied removed removed-initdir; do
  name="local $how"
  opts=()
  [ "$how" != removed-initdir ] || opts+=(--initdir)
  rm -rf s "$WORK/cache-$how"
  run "$name 1" s/ "cache-$how" "${opts[@]}"
  expect_eq "$rc" 0 "$name: first run"
  case $how in
    emptied) rm -rf s/* ;;
    *) rm -rf s ;;
  esac
  run "$name" s/ "cache-$how" "${opts[@]}"
  if [ "$how" = emptied ]; then told "$name" s/ "cache-$how" "holds nothing"
  else told "$name" s/ "cache-$how" "does not exist"; fi
  expect --show "out.$name" "$name: the backup equals the source again" diff -r m s
  run "$name 3" s/ "cache-$how" "${opts[@]}"
  quiet "$name 3"
done

# a folder that keeps anything of its own is not taken for an emptied one:
# nothing is said of that, and what the manifest vouches for is not copied
# again (the folder it lacks comes back: manifest_missing_folder.sh)
rm -rf s "$WORK/cache-part"
run "part 1" s/ cache-part
inode=$(stat -c %i s/t)
rm -rf s/d
run "part" s/ cache-part
expect_eq "$(said part)" 0 "a folder that still holds a file: nothing said"
expect_eq "$(stat -c %i s/t)" "$inode" "a folder that still holds a file: its file is not copied again"

# a manifest that records only the root (an empty source) vouches for
# nothing: an empty backup is what it says
mkdir -p empty
rm -rf s "$WORK/cache-empty"
for n in 1 2; do
  set +e
  timeout 300 "$SYNC" --disable_ipc --master empty/ --slave s/ --cache_path "$WORK/cache-empty" \
    --manifest_mode input_output --allow_delete --disable_temporal_assert_log >"out.empty $n" 2>&1
  rc=$?
  set -e
  expect_eq "$rc" 0 "an empty source, run $n: exit code"
  expect_eq "$(said "empty $n")" 0 "an empty source, run $n: nothing said"
done

# ---- a WebDAV collection (stock Apache), its members deleted on the server
command -v curl >/dev/null || skip "no curl"
start_dav_apache
run "webdav 1" "${DAV_URL}e/" cache-webdav
expect_eq "$rc" 0 "webdav: first run"
for member in d/ t; do curl -sS -o /dev/null -X DELETE "${DAV_URL}e/$member"; done
run "webdav" "${DAV_URL}e/" cache-webdav
told "webdav" "${DAV_URL}e/" cache-webdav "holds nothing"
expect_eq "$(curl -sS "${DAV_URL}e/d/sub/b")$(curl -sS "${DAV_URL}e/t")" "bt" "webdav: the server holds the files again"
run "webdav 3" "${DAV_URL}e/" cache-webdav
quiet "webdav 3"
echo ok
