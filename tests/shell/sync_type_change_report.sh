#!/bin/bash
# What a run says of an item whose type changed, against a local slave and a
# stock Apache mod_dav, without a manifest and with one (the README's local
# job: --manifest_mode input_output --allow_delete --check_time): a folder
# holding files that became a file or a link, and a file or a link that
# became a folder.  The run names the user's items only, never the engine's
# name for the folder it moves aside; the item's line says what it replaced;
# the summary counts each of the user's items once (what the old folder held
# as deleted, with it, and what the new one holds as synced); the backup then
# equals the tree, and a rerun finds nothing to do.  Without allow_delete
# the old folder is kept aside: the item's line names where, and the kept
# folder is no item of the run.
. "$(dirname "$0")/lib.sh"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

# run NAME SLAVE [OPTIONS...]: one run of m onto SLAVE; its output in out.NAME
run() {
  local name=$1 slave=$2
  shift 2
  set +e
  timeout 300 "$SYNC" --disable_ipc --master m/ --slave "$slave" "$@" >"out.$name" 2>&1
  rc=$?
  set -e
}
summary() { grep -o "Sync complete: .*[0-9] deleted" "out.$1" || echo "no summary"; }
krand() { grep -F ".krand." "out.$1" || true; }

# tree KIND: m holds top (made once, then left as it is) and, at netconfig,
# a folder (in, sub/x), a file or a dangling link
tree() {
  [ -e m/top ] || { mkdir -p m && echo top >m/top; }
  rm -rf m/netconfig
  case $1 in
    folder) mkdir -p m/netconfig/sub && echo in >m/netconfig/in && echo x >m/netconfig/sub/x ;;
    file) echo "now a file" >m/netconfig ;;
    link) ln -s nowhere m/netconfig ;;
  esac
}

# FROM TO | the line of the item | the summary of the run that changes it
# (root, top and the names of both trees, each counted once)
CASES=(
  "folder file|Synced: replacing directory netconfig by a regular file (|6 processed, 1 synced, 4 deleted"
  "folder link|Synced: replacing directory netconfig by a shortcut (|6 processed, 1 synced, 4 deleted"
  "file folder|Synced: replacing regular file netconfig by a directory (|6 processed, 4 synced, 1 deleted"
  "link folder|Synced: replacing shortcut netconfig by a directory (|6 processed, 4 synced, 1 deleted"
)

# counted SUMMARY: SUMMARY with ROOT_SYNCED more synced (the root of a
# server's collection takes its time again once its members changed; a
# local folder's is left as the change left it)
counted() {
  local processed synced deleted
  read -r processed _ synced _ deleted _ <<<"${1//,/}"
  echo "$processed processed, $((synced + ROOT_SYNCED)) synced, $deleted deleted"
}

# scenario BACKEND SLAVE MODE [same | restore]: every case onto SLAVE (a
# folder, or a server's collection) with MODE plain or manifest; the backup
# is what SLAVE holds, or what a restore of it brings back
scenario() {
  local backend=$1 slave=$2 mode=$3 how=$4 backup c from_to from to line counts name opts
  for c in "${CASES[@]}"; do
    IFS='|' read -r from_to line counts <<<"$c"
    counts=$(counted "$counts")
    read -r from to <<<"$from_to"
    name="$backend $mode $from to $to"
    opts=(--allow_delete)
    [ "$mode" = plain ] || opts+=(--manifest_mode input_output --check_time --cache_path "$WORK/cache-$backend-$from-$to")
    rm -rf m
    tree "$from"
    run "$name 1" "$slave$from-$to-$mode/" "${opts[@]}"
    expect_eq "$rc" 0 "$name: the first run: $(tail -1 "out.$name 1")"
    tree "$to"
    run "$name" "$slave$from-$to-$mode/" "${opts[@]}"
    expect_eq "$rc" 0 "$name: the run that changes it: $(tail -1 "out.$name")"
    expect_eq "$(krand "$name")" "" "$name: no line names the engine's name for a moved folder"
    expect --show "out.$name" "$name: the item's line says what it replaced" grep -qF "$line" "out.$name"
    expect_eq "$(summary "$name")" "Sync complete: $counts" "$name: the summary counts each of the user's items once"
    if [ "$how" = restore ]; then
      rm -rf back && mkdir back
      run "$name restore" "back/" --master "$slave$from-$to-$mode/"
      backup=back
    else
      backup=$slave$from-$to-$mode
    fi
    expect --show <(diff -r --no-dereference m "$backup" 2>&1) "$name: the backup equals the tree" \
      diff -r --no-dereference m "$backup"
    run "$name 3" "$slave$from-$to-$mode/" "${opts[@]}"
    expect_eq "$rc" 0 "$name: the rerun: $(tail -1 "out.$name 3")"
    expect --show "out.$name 3" "$name: the rerun finds nothing to do" \
      grep -qE "Sync complete: [0-9]+ processed, 0 synced, 0 deleted" "out.$name 3"
  done
}

# kept BACKEND SLAVE MODE [same | restore]: a folder that became a file,
# without allow_delete: the old folder stays under a name of the engine's,
# which the item's line gives, and no other line; it is no item of the run
kept() {
  local backend=$1 slave=$2 mode=$3 how=$4 name="$1 $3 folder to file, kept" at opts where lines
  at=$slave$mode-kept/
  opts=()
  [ "$mode" = plain ] || opts+=(--manifest_mode input_output --check_time --cache_path "$WORK/cache-$backend-kept")
  rm -rf m
  tree folder
  run "$name 1" "$at" "${opts[@]}"
  expect_eq "$rc" 0 "$name: the first run: $(tail -1 "out.$name 1")"
  tree file
  run "$name" "$at" "${opts[@]}"
  expect_eq "$rc" 0 "$name: the run that changes it: $(tail -1 "out.$name")"
  lines=$(krand "$name")
  [[ "$lines" == *"Synced: replacing directory netconfig by a regular file ("*"kept as netconfig.krand."* ]] &&
    [ "$(wc -l <<<"$lines")" -eq 1 ] || lines="unexpected: $lines"
  expect_eq "${lines%%unexpected*}" "$lines" "$name: the item's line alone names where the old folder is kept"
  expect_eq "$(summary "$name")" "Sync complete: $(counted "3 processed, 1 synced, 0 deleted")" \
    "$name: the summary counts each of the user's items once, the kept folder as none"
  if [ "$how" = restore ]; then
    rm -rf back && mkdir back
    run "$name restore" "back/" --master "$at"
    where=back
  else
    where=$at
  fi
  expect_eq "$(cat "$where"/netconfig "$where"/netconfig.krand.*/in "$where"/netconfig.krand.*/sub/x 2>&1)" \
    "now a file
in
x" "$name: the backup holds the file, and the old folder's files where the line says"
}

mkdir local
ROOT_SYNCED=0
for mode in plain manifest; do
  scenario local "$WORK/local/" "$mode" same
  kept local "$WORK/local/" "$mode" same
done

command -v curl >/dev/null || skip "no curl"
start_dav_apache
ROOT_SYNCED=1
for mode in plain manifest; do
  scenario apache "$DAV_URL" "$mode" restore
  kept apache "$DAV_URL" "$mode" restore
done
