#!/bin/bash
# A folder deleted from the backup behind the engine's back, run as a
# scheduled job runs it (the options of the daemon's local jobs, as
# scripts/job-local runs them): the next run says so in one line (naming the
# backup, the folder and the manifest), ends with a warning, and leaves the
# backup equal to the tree, having copied only what was deleted; the run
# after it finds nothing to do.  A folder in the middle of the tree or below
# another is made again by its own step; one that was the first or the last
# folder of the backup's root, and a root wiped but for its hidden names, make
# the run list the backup instead of trusting the manifest.  Against a local
# folder and a stock Apache mod_dav.
. "$(dirname "$0")/lib.sh"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

NL=$'\n'
# the tree: a hidden file first, the first folder (files and a subfolder), a
# folder in the middle (one more with a line break in its name on a local
# backup), a file, the last folder
mkdir -p t/a/x t/d/sub t/z
echo h >t/.hidden
echo a >t/a/file
echo y >t/a/x/y
echo f >t/d/f
echo g >t/d/sub/g
echo top >t/top
echo z >t/z/z

# run NAME SLAVE [OPTIONS...]: one run of t onto SLAVE with the cache of the
# case; output in out.NAME, exit code in rc
run() {
  local name=$1 slave=$2
  shift 2
  rc=0
  timeout 300 "$SYNC" --disable_ipc --master t --slave "$slave" --cache_path "$WORK/cache" \
    --manifest_mode input_output --allow_delete --check_time --subfile_mode none --initdir \
    --disable_temporal_assert_log "$@" >"out.$name" 2>&1 </dev/null || rc=$?
}
synced() { sed -n 's/.*Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "out.$1"; }
said() { grep -c "lacks the folder" "out.$1" || true; }
# What diff -r does not compare: each name's kind, mode and modification time.
attributes() { (cd "$1" && find . -printf '%p %y %m %Ts\n' | LC_ALL=C sort); }

# check NAME SLAVE DATA FOLDER HOW EXPECTED: the run NAME found FOLDER gone
# from SLAVE (whose files are in DATA) and said so in one line ending HOW;
# it synced EXPECTED items and left the backup equal to the tree; the next
# run has nothing to do
check() {
  local name=$1 slave=$2 data=$3 folder=$4 how=$5 expected=$6 manifest
  manifest=$(find "$WORK/cache" -name '*_current.txt')
  expect_eq "$rc" 11 "$name: exit code (a warning)"
  expect_eq "$(said "$name")" 1 "$name: one line says a folder is gone"
  expect --show "out.$name" "$name: the line names the backup, the folder and the manifest" \
    grep -qF "Backup $slave lacks the folder $folder, which its manifest $manifest records; the run $how" "out.$name"
  expect --show "out.$name" "$name: no failure to read the folder, nothing left unsynced" \
    ! grep -qE "Could not read the attributes|Can not sync directory|not synced because of errors" "out.$name"
  expect_eq "$(synced "$name")" "$expected" "$name: synced what was deleted (and the times of its folders)"
  expect --show "out.$name" "$name: the backup equals the tree" diff -r -x .DAV t "$data"
  run "$name, again" "$slave" "${opts[@]}"
  expect_eq "$rc $(synced "$name, again") $(said "$name, again")" "0 0 0" \
    "$name: the next run: exit code, synced, lines of a gone folder"
}

# items PATH...: how many items the tree holds at and below each PATH
items() { (cd t && find "$@" -printf x | wc -c); }
# parents PATH...: how many folders hold them (a local folder made again
# changes the time of the folder it is made in, which the run sets again)
parents() { for path in "$@"; do dirname -- "$path"; done | sort -u | wc -l; }

# NAME | what is removed | the folder the line names | what the run does | options
cases=$(cat <<'EOF'
a folder in the middle|d|d|makes it again and fills it from the source|
a folder below another|d/sub|d/sub|makes it again and fills it from the source|
a folder below another, hashes checked|d/sub|d/sub|makes it again and fills it from the source|--check_hashes
a folder named with a line break|m%x|m%0ax|makes it again and fills it from the source|
the first folder|a|a|lists the backup instead of trusting the manifest|
the last folder|z|z|lists the backup instead of trusting the manifest|
all but the hidden names|a d m%x top z|a|lists the backup instead of trusting the manifest|
EOF
)

# ---- local folder
mkdir -p "t/m${NL}x"
echo m >"t/m${NL}x/f"
while IFS='|' read -r name removed folder how options; do
  IFS=' ' read -r -a paths <<<"$removed"
  paths=("${paths[@]//%/$NL}")
  read -r -a opts <<<"$options"
  rm -rf b cache
  run "$name, first" "$WORK/b" "${opts[@]}"
  expect_eq "$rc" 0 "$name: the first run"
  (cd b && rm -rf -- "${paths[@]}")
  run "$name" "$WORK/b" "${opts[@]}"
  check "$name" "$WORK/b" b "$folder" "$how" "$(($(items "${paths[@]}") + $(parents "${paths[@]}")))"
  expect_eq "$(attributes b)" "$(attributes t)" "$name: modes and times as the tree's"
done <<<"$cases"
rm -rf "t/m${NL}x"

# ---- a WebDAV collection (stock Apache), the folders deleted on the server;
# a folder in the middle of the backup is not seen there (a run that trusts
# the manifest asks the server nothing about it)
command -v curl >/dev/null || skip "no curl"
start_dav_apache
slave=${DAV_URL}e/
while IFS='|' read -r name removed folder how options; do
  case $how in
    lists*) ;;
    *) continue ;;
  esac
  IFS=' ' read -r -a paths <<<"${removed//m%x/}"
  opts=()
  rm -rf cache
  curl -sS -o /dev/null -X DELETE "$slave"
  run "webdav, $name, first" "$slave"
  expect_eq "$rc" 0 "webdav, $name: the first run"
  for path in "${paths[@]}"; do
    if [ -d "t/$path" ]; then path=$path/; fi
    curl -sS -o /dev/null -X DELETE "$slave$path"
  done
  run "webdav, $name" "$slave"
  check "webdav, $name" "$slave" "$DAV_DIR/data/e" "$folder" "$how" "$(items "${paths[@]}")"
done <<<"$cases"
echo ok
