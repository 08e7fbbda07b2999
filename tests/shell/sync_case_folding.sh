#!/bin/bash
# A backup onto a disk that does not tell case apart (a fresh exFAT volume,
# as a USB drive comes), in listing and in manifest mode:
#   - a source folder holds README and readme (and the folders Docs and
#     docs): the backup keeps one of them, with its own data (and contents)
#     under its own name, and no run writes the other one's over it; each
#     run ends with an error naming both (not 0), every later run too, and
#     the manifest records only what the backup holds;
#   - D/f and Readme backed up, then renamed D -> d and Readme -> README in
#     the source, run with --allow_delete: nothing is deleted, the backup
#     holds d/f and README with their data (under the new names, or under
#     the old ones with a warning naming both, 11), the run and the next
#     one end with 0 (or 11), never 12, and the manifest names what the
#     backup holds.
#   - in manifest mode, a folder docs new beside a file DOCS the manifest
#     records: the file keeps its data, the folder is not made in its place,
#     and every run says so (not 0).
#   - the source on a disk that does not tell case apart either (a second
#     exFAT volume: one drive backed up to another): D -> d and Readme ->
#     README renamed there, README's data changed, with --allow_delete:
#     the backup takes the new names and the new data, nothing deleted,
#     0 or 11 in both modes, in this run and the next.
# The same on the test folder's own disk, which tells case apart: both
# names are kept, and D is deleted as the source dropped it.
. "$(dirname "$0")/lib.sh"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
WORK=$(realpath "$WORK")
cd "$WORK"
mount_exfat "$WORK/ex" 64
mkdir -p "$WORK/plain"

# run NAME DISK MODE [ARGS...]: one run of $MASTER (m unless set) onto
# DISK/b (MODE listing or manifest); output in out.NAME, exit code in rc
run() {
  local name=$1 disk=$2 mode=$3 args=()
  shift 3
  [ "$mode" = listing ] || args=(--manifest_mode input_output)
  rc=0
  timeout 300 "$SYNC" --disable_ipc --master "${MASTER:-m}" --slave "$disk/b" --cache_path "$WORK/cache" \
    "${args[@]}" "$@" >"out.$name" 2>&1 </dev/null || rc=$?
}
# the names a folder holds as its file system lists them, one line
names() { (cd "$1" && LC_ALL=C ls -A | tr '\n' ' '); }
# the paths the current manifest records, one line
recorded() {
  "$TT" manifest read "$(ls "$WORK"/cache/manifest/*_current.txt)" |
    sed -n 's/^{ type=[a-z]*, path=\([^,]*\),.*/\1/p' | LC_ALL=C sort | tr '\n' ' '
}
fresh() {
  rm -rf m cache "$1/b"
  mkdir -p m "$1/b"
}
# one item's error names both names: "A and B are one item on the destination"
names_both() { grep -qE "($1 and $2|$2 and $1) are one item on the destination" "$3"; }

for mode in listing manifest; do
  # ---- two names of one folder that differ only in case
  for disk in ex plain; do
    t="$mode, $disk, README and readme"
    fresh "$disk"
    echo "upper data" >m/README
    echo "lower data, longer" >m/readme
    mkdir m/Docs m/docs
    echo "x of Docs" >m/Docs/x
    echo "y of docs" >m/docs/y
    kept=
    for round in 1 2; do
      run "$t $round" "$disk" "$mode"
      if [ "$disk" = plain ]; then
        expect_eq "$rc $(names "$disk/b")" "0 Docs README docs readme " "$t, run $round: both names kept"
        continue
      fi
      expect --show "out.$t $round" "$t, run $round: not 0, never a success (it was $rc)" [ "$rc" -ne 0 ]
      expect --show "out.$t $round" "$t, run $round: its error names both files" names_both README readme "out.$t $round"
      expect --show "out.$t $round" "$t, run $round: its error names both folders" names_both Docs docs "out.$t $round"
      # one of each pair, the one whose data stand under its name
      file=$(names "$disk/b" | tr ' ' '\n' | grep -ix readme || true)
      folder=$(names "$disk/b" | tr ' ' '\n' | grep -ix docs || true)
      expect_eq "$(names "$disk/b")" "$(printf '%s\n' "$folder" "$file" | LC_ALL=C sort | tr '\n' ' ')" \
        "$t, run $round: one entry of each pair, nothing else"
      expect "$t, run $round: $file holds its own data" cmp -s "m/$file" "$disk/b/$file"
      expect_eq "$(names "$disk/b/$folder")" "$(names "m/$folder")" \
        "$t, run $round: $folder holds its own contents, nothing of the other folder"
      expect "$t, run $round: its contents hold their data" diff -r "m/$folder" "$disk/b/$folder"
      [ "$round" = 1 ] && kept="$file $folder"
      expect_eq "$file $folder" "$kept" "$t, run $round: the names kept are the first run's (no run flips them)"
      [ "$mode" = manifest ] &&
        expect_eq "$(recorded)" "$(printf '%s\n' "" "$folder" "$folder/$(ls "m/$folder")" "$file" | LC_ALL=C sort |
          tr '\n' ' ')" "$t, run $round: the manifest records what the backup holds"
    done
  done

  # ---- a folder and a file renamed only in case
  for disk in ex plain; do
    t="$mode, $disk, D and Readme renamed"
    fresh "$disk"
    mkdir m/D
    echo "f data" >m/D/f
    echo "readme data" >m/Readme
    run "$t, first" "$disk" "$mode"
    expect_eq "$rc $(names "$disk/b")" "0 D Readme " "$t: the first run"
    mv m/D m/d
    mv m/Readme m/README
    for round in 1 2; do
      run "$t $round" "$disk" "$mode" --allow_delete
      expect --show "out.$t $round" "$t, run $round: 0 or 11, never 12 (it was $rc)" [ "$rc" = 0 -o "$rc" = 11 ]
      if [ "$disk" = plain ]; then
        expect_eq "$(names "$disk/b")" "README d " "$t, run $round: the old names deleted"
        continue
      fi
      expect --show "out.$t $round" "$t, run $round: nothing deleted" ! grep -q "Deleted:" "out.$t $round"
      expect_eq "$(names "$disk/b" | tr "A-Z" "a-z")" "readme d " "$t, run $round: one folder and one file"
      expect "$t, run $round: f holds its data" cmp -s m/d/f "$disk/b/d/f"
      expect "$t, run $round: the file holds its data" cmp -s m/README "$disk/b/README"
      if [ "$rc" = 0 ]; then
        expect_eq "$(names "$disk/b")" "README d " "$t, run $round: under the new names"
      else
        expect --show "out.$t $round" "$t, run $round: a warning names both" grep -q "stays in the backup as" "out.$t $round"
      fi
      [ "$mode" = manifest ] &&
        expect_eq "$(recorded)" " README d d/f " "$t, run $round: the manifest records what the backup holds"
    done
  done
done

# ---- a new folder beside a file the manifest records, the two names one item
t="manifest, a folder docs beside the file DOCS"
fresh ex
echo "file DOCS" >m/DOCS
run "$t, first" ex manifest --allow_delete
expect_eq "$rc" 0 "$t: the first run"
mkdir m/docs
echo inner >m/docs/x
for round in 1 2; do
  run "$t $round" ex manifest --allow_delete
  expect --show "out.$t $round" "$t, run $round: not 0 (it was $rc)" [ "$rc" -ne 0 ]
  expect --show "out.$t $round" "$t, run $round: its error names both" names_both DOCS docs "out.$t $round"
  expect_eq "$(names ex/b)" "DOCS " "$t, run $round: the file stays, nothing made in its place"
  expect "$t, run $round: the file keeps its data" cmp -s m/DOCS ex/b/DOCS
  expect_eq "$(recorded)" " DOCS " "$t, run $round: the manifest records what the backup holds"
done

# ---- the source on a disk that does not tell case apart either
mount_exfat "$WORK/mx" 64
for mode in listing manifest; do
  t="$mode, a source on exFAT, D and Readme renamed"
  fresh ex
  rm -rf mx/m
  mkdir -p mx/m/D
  echo "f data" >mx/m/D/f
  echo "readme data" >mx/m/Readme
  MASTER=mx/m run "$t, first" ex "$mode"
  expect_eq "$rc $(names ex/b)" "0 D Readme " "$t: the first run"
  # a rename only in case, as such a disk takes it: through another name
  mv mx/m/D mx/m/D.tmp && mv mx/m/D.tmp mx/m/d
  mv mx/m/Readme mx/m/Readme.tmp && mv mx/m/Readme.tmp mx/m/README
  echo "readme data, changed" >mx/m/README
  for round in 1 2; do
    MASTER=mx/m run "$t $round" ex "$mode" --allow_delete
    expect --show "out.$t $round" "$t, run $round: 0 or 11, never 12 (it was $rc)" [ "$rc" = 0 -o "$rc" = 11 ]
    expect --show "out.$t $round" "$t, run $round: nothing deleted" ! grep -q "Deleted:" "out.$t $round"
    expect_eq "$(names ex/b | tr "A-Z" "a-z")" "readme d " "$t, run $round: one folder and one file"
    expect "$t, run $round: f holds its data" cmp -s mx/m/d/f ex/b/d/f
    expect "$t, run $round: the file holds the new data" cmp -s mx/m/README ex/b/README
    [ "$rc" = 0 ] && expect_eq "$(names ex/b)" "README d " "$t, run $round: under the new names"
    [ "$mode" = manifest ] &&
      expect_eq "$(recorded)" " README d d/f " "$t, run $round: the manifest records what the backup holds"
  done
done
exit 0
