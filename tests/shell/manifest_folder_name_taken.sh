#!/bin/bash
# What stands at a folder's name in a local backup and is no folder gives way
# to the folder in a run that trusts the manifest, as in one that lists the
# backup: run as a scheduled job runs it (the options of the daemon's local
# jobs), on a backup root open to all (1777, the mode of its source).
#   - Another local user (nobody) puts a file, a symbolic link (to a folder
#     outside the backup) or a named pipe at the name of a folder the source
#     gained since the last run.
#   - A folder the manifest records is replaced by a file of mode 0600: one
#     that held only files, one that held a subfolder.
# The run removes what stands there by its name (never followed, nothing
# opened), makes the folder and fills it; it ends with 0 or 11, the backup
# is the source's (rsync finds nothing to do), the next run syncs nothing,
# nothing outside the backup changes (a hard link outside keeps the
# planted file's inode in sight: no folder's mode or time lands on it), and
# the link's folder is left as it was.
. "$(dirname "$0")/lib.sh"
need_other_user
command -v rsync >/dev/null || skip "rsync is not installed"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
WORK=$(realpath "$WORK")
cd "$WORK"

# run NAME: one run of m onto b as a scheduled local job runs it; output in
# out.NAME, exit code in rc
run() {
  rc=0
  timeout 300 "$SYNC" --disable_ipc --master m --slave b --cache_path "$WORK/cache" \
    --manifest_mode input_output --allow_delete --check_time --subfile_mode none --initdir \
    --disable_temporal_assert_log >"out.$1" 2>&1 </dev/null || rc=$?
}
synced() { sed -n 's/.*Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "out.$1"; }
# what stands outside the backup: every name's kind, mode, size, time and
# contents (a FIFO's none)
outside_state() {
  (cd outside && find . -printf '%p %y %m %s %Ts\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r cat)
}

# the source: a folder with files, one with a subfolder, a file
tree() {
  rm -rf m b cache outside
  mkdir -m 1777 m
  mkdir -p m/docs m/deep/sub
  echo one >m/docs/one
  echo two >m/docs/two
  echo top >m/deep/top
  echo low >m/deep/sub/low
  echo file >m/file
  touch -d @1600000000 m/docs m/deep/sub m/deep
  mkdir -m 0755 outside outside/target
  echo kept >outside/target/kept
}

# plant KIND WHAT AT: KIND (file, link or fifo) at b/AT, made by WHAT
# (nobody or root), with a hard link to it outside the backup (a link's
# target is outside/target)
plant() {
  local as=()
  [ "$2" = root ] || as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  case $1 in
    file) "${as[@]}" sh -c 'umask 077 && echo junk >"$1"' sh "b/$3" ;;
    link) "${as[@]}" ln -s "$WORK/outside/target" "b/$3" ;;
    fifo) "${as[@]}" mkfifo "b/$3" ;;
  esac
  touch -h -d @1500000000 "b/$3"
  ln -P "b/$3" "outside/planted"
}

# NAME | the folder | what is planted | by whom | what the manifest knows of the folder
while IFS='|' read -r name folder kind who known; do
  tree
  if [ "$known" = new ]; then
    run "$name, first"
    expect_eq "$rc" 0 "$name: the first run"
    mkdir -p "m/$folder/inner"
    echo new >"m/$folder/new"
    echo inner >"m/$folder/inner/x"
  else
    run "$name, first"
    expect_eq "$rc" 0 "$name: the first run"
    rm -rf "b/$folder"
  fi
  plant "$kind" "$who" "$folder"
  before=$(outside_state)
  run "$name"
  expect --show "out.$name" "$name: the run ends with 0 or 11 (it was $rc)" test "$rc" = 0 -o "$rc" = 11
  expect --show "out.$name" "$name: no error, nothing left unsynced" \
    ! grep -qE "^Error:|Could not create the directory|not synced because of errors|Synced metadata of directory $folder " \
    "out.$name"
  expect "$name: the folder is a folder" test -d "b/$folder" -a ! -L "b/$folder"
  expect --show "out.$name" "$name: the folder holds the source's files" diff -r "m/$folder" "b/$folder"
  expect_eq "$(rsync -ani --delete m/ b/ 2>&1)" "" "$name: rsync finds nothing to do"
  expect_eq "$(outside_state)" "$before" "$name: nothing outside the backup changed (the planted inode, the link's folder)"
  expect --show "out.$name" "$name: the item's line says what it replaced" \
    grep -qE "Synced: replacing [a-zA-Z ]+ $folder by a directory" "out.$name"
  run "$name, again"
  expect_eq "$rc $(synced "$name, again")" "0 0" "$name: the next run: exit code, synced"
  expect_eq "$(rsync -ani --delete m/ b/ 2>&1)" "" "$name: rsync finds nothing to do after the next run"
done <<'TABLE'
a file of another user at a new folder's name|nd|file|nobody|new
a link of another user at a new folder's name|nd|link|nobody|new
a pipe of another user at a new folder's name|nd|fifo|nobody|new
a 0600 file where a recorded folder of files was|docs|file|root|recorded
a 0600 file where a recorded folder with a subfolder was|deep|file|root|recorded
a pipe of another user where a recorded folder was|docs|fifo|nobody|recorded
TABLE
exit 0
