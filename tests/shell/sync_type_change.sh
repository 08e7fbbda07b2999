#!/bin/bash
# Objects that change type between two runs, against a local slave and a
# stock Apache mod_dav: a file or a symbolic link that became a folder is
# replaced in one run (the folder arrives with its contents, the run says
# so, nothing is left under a temporary name, and a third run finds nothing
# to do); a folder that became a file is moved aside with its contents kept,
# and with allow_delete removed in the same run, with a manifest read and
# written as without one.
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
  timeout 300 "$SYNC" --disable_ipc --master m/ --slave "$slave" --no_hardlink_support "$@" >"out.$name" 2>&1
  rc=$?
  set -e
}
# the first tree: a file d, a link l, a folder f with contents
first_tree() {
  rm -rf m && mkdir -p m/f/sub
  echo file >m/d
  ln -s nowhere m/l
  echo kept >m/f/sub/q
  echo top >m/f/top
}
# the second: d and l are folders with files, f is a file
second_tree() {
  rm -rf m && mkdir -p m/d/inner m/l
  echo x >m/d/x
  echo deep >m/d/inner/y
  echo y >m/l/y
  echo now >m/f
}

# check WHERE NAME: WHERE (a local folder) holds the second tree; the moved
# folder f is kept aside unless NAME ends in "allow_delete"
check() {
  local where=$1 name=$2 left
  expect_eq "$rc" 0 "$name: exit code"
  expect --show "out.$name" "$name: the run says it completed" grep -q "Sync complete: " "out.$name"
  expect_eq "$(cat "$where/d/x" "$where/d/inner/y" "$where/l/y" "$where/f" 2>&1)" "x
deep
y
now" "$name: the new folders' files and the new file"
  left=$(cd "$where" && find . -name '*.krand.*' | sort)
  if [[ "$name" == *allow_delete ]]; then
    expect_eq "$left" "" "$name: nothing left under a temporary name"
  else
    [[ "$left" =~ ^\./f\.krand\.[0-9]+\.[0-9a-f]{32}$ ]] || left="unexpected: $left"
    expect_eq "$left" "${left%%unexpected*}" "$name: only the old folder f is moved aside"
    expect_eq "$(cat "$where/$left/sub/q" 2>&1)" "kept" "$name: the moved folder keeps its contents"
  fi
}

# ---- local slave, with and without a manifest (the manifest mode of a
# scheduled job: the rerun takes the slave's side from the manifest)
for mode in plain manifest; do
  for del in keep allow_delete; do
    name="local $mode $del"
    opts=()
    [ "$mode" = plain ] || opts+=(--cache_path "$WORK/cache-$del" --manifest_mode input_output)
    [ "$del" = keep ] || opts+=(--allow_delete)
    rm -rf s "$WORK/cache-$del"
    first_tree
    run "$name 1" s/ "${opts[@]}"
    expect_eq "$rc" 0 "$name: first run"
    second_tree
    run "$name" s/ "${opts[@]}"
    check s "$name"
    run "$name 3" s/ "${opts[@]}"
    expect_eq "$rc" 0 "$name: third run's exit code"
    expect --show "out.$name 3" "$name: a third run finds nothing to do" \
      grep -qE "Sync complete: [0-9]+ processed, 0 synced, 0 deleted" "out.$name 3"
    if [ "$mode" = manifest ] && [ "$del" = allow_delete ]; then
      records=$(find "$WORK/cache-$del" -name '*_current.txt' -exec cat {} +)
      expect_eq "$(grep -c '^=f/' <<<"$records")$(grep -c 'krand' <<<"$records")" 00 \
        "$name: the manifest records neither the old folder's contents nor a temporary name"
    fi
  done
done

# ---- a WebDAV slave (stock Apache), read back by a restore
command -v curl >/dev/null || skip "no curl"
start_dav_apache
for mode in plain manifest; do
  for del in keep allow_delete; do
    name="webdav $mode $del"
    at="${DAV_URL}$mode-$del/"
    opts=()
    [ "$mode" = plain ] || opts+=(--cache_path "$WORK/dav-cache-$del" --manifest_mode input_output)
    [ "$del" = keep ] || opts+=(--allow_delete)
    first_tree
    run "$name 1" "$at" "${opts[@]}"
    expect_eq "$rc" 0 "$name: first run"
    second_tree
    run "$name" "$at" "${opts[@]}"
    rm -rf "back-$mode-$del" && mkdir "back-$mode-$del"
    set +e
    timeout 300 "$SYNC" --disable_ipc --master "$at" --slave "back-$mode-$del/" >"out.restore" 2>&1
    set -e
    check "back-$mode-$del" "$name"
    expect_eq "$(curl -sS "${at}d/x")" "x" "$name: the server holds d/x"
  done
done
echo ok
