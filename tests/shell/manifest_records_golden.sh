# The records of the manifests the engine writes on a fixed tree
# (bench/mkenginetree.py, 300 files) with ten workers, read back by test-tool
# manifest read: the first run, an unchanged rerun and a rerun after a few
# files changed, were added and went away.  Each dump is compared with the
# one kept in tests/data/manifest_records_golden/, so a change to how the
# session loop or the record store does its work cannot change which records
# are written or in what order.  What the machine gives (inode numbers,
# owners, blocks used, a folder's size, which its file system sets (4096 on
# ext4, the entries' lengths on tmpfs), a folder's access time, which the
# walk itself sets, a link's times, which are those of its making) is masked, and so is which name of the hard-link pair
# carries the contents (whichever worker came first); the header shows its
# generation only.
. "$(dirname "$0")/lib.sh"

command -v python3 >/dev/null || skip "no python3"
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
# WRITE_GOLDEN=1 writes the dumps of this build as the kept ones.
GOLDEN=$SRC/tests/data/manifest_records_golden

python3 "$SRC/bench/mkenginetree.py" "$WORK/m" 300 0 || fail "could not make the tree"
run() {
  "$BIN/TovriHarbor_Sync" --disable_ipc --no_fsync --threads 10 --manifest_mode input_output --allow_delete \
    --check_time --subfile_mode none --initdir --disable_temporal_assert_log \
    --master "$WORK/m" --slave "$WORK/s" --cache_path "$WORK/c" >"$WORK/out" 2>&1
}
# dump NAME: the current manifest's records, masked, compared with the golden NAME
dump() {
  local current
  current=$(ls "$WORK"/c/manifest/*_current.txt 2>/dev/null | head -1)
  [ -n "$current" ] || fail "$1: no current manifest: $(ls -R "$WORK/c")"
  "$TT" manifest read "$current" >"$WORK/raw.$1" || fail "$1: manifest read: $(cat "$WORK/raw.$1")"
  sed -E -e 's/st_ino=[0-9]+/st_ino=I/; s/st_uid=[0-9]+/st_uid=U/; s/st_gid=[0-9]+/st_gid=G/; s/used=[0-9]+/used=B/' \
    -e '/type=directory/ { s/st_atime=[0-9]+/st_atime=T/; s/st_size=[0-9]+/st_size=S/; }' \
    -e '/type=symlink/ s/st_(m|a)time=[0-9]+/st_\1time=T/g' \
    -e '/type=file.*st_nlink=/ s/, (hash|used|bytes_changed)=[^,} ]+//g' \
    "$WORK/raw.$1" >"$WORK/$1"
  if [ -n "${WRITE_GOLDEN:-}" ]; then cp "$WORK/$1" "$GOLDEN/$1"; fi
  expect --show "$WORK/diff.$1" "$1: records and order as kept" sh -c "diff '$GOLDEN/$1' '$WORK/$1' >'$WORK/diff.$1'"
}

run
expect_eq "$?" 0 "first run: $(tail -3 "$WORK/out")"
dump first
run
expect_eq "$?" 0 "unchanged rerun: $(tail -3 "$WORK/out")"
dump unchanged

# a few changes: new contents, a new file, a folder and a file gone; every time fixed
printf 'changed one\n' >"$WORK/m/d000/f00000/file000000.dat"
printf 'changed two\n' >"$WORK/m/d000/f00001/file000001.dat"
touch -d @1600000000 "$WORK/m/d000/f00000/file000000.dat" "$WORK/m/d000/f00001/file000001.dat"
printf 'new\n' >"$WORK/m/d000/f00002/added.dat"
touch -d @1600000001 "$WORK/m/d000/f00002/added.dat"
rm -f "$WORK/m/d000/f00000/file000003.dat"
touch -d @1600000002 "$WORK/m/d000/f00000" "$WORK/m/d000/f00001" "$WORK/m/d000/f00002"
run
expect_eq "$?" 0 "changed rerun: $(tail -3 "$WORK/out")"
dump changed
