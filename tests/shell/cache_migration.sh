#!/bin/bash
# A cache path changed from W/userdisk to W/newdisk, which differ above the
# cache, as the engine's --cache_path_obsolete and a planned job's
# "obs_cache_location" give it: the user's folder W/userdisk and its files
# stay where they are, whether W/newdisk exists or not and whether an
# obsolete cache is there at all. A real obsolete cache (a manifest written
# by a run) arrives in the new cache, also one at another depth, and the
# next run there reads it: it lists no slave folder (strace).
. "$(dirname "$0")/lib.sh"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
W=$WORK/W
mkdir -p m/d
echo a >m/d/a
echo b >m/b

# a user's disk with files of its own; the new disk, when asked for, too
user_disks() {  # NEW-DISK-THERE
  rm -rf "$W" s
  mkdir -p "$W/userdisk/photos"
  echo photo >"$W/userdisk/photos/p.jpg"
  [ "$1" = no ] || { mkdir -p "$W/newdisk/music"; echo song >"$W/newdisk/music/s.ogg"; }
}
# the user's files where they were, nothing of them moved to the new disk
check_user_files() {  # NAME NEW-DISK-THERE
  expect_eq "$(cat "$W/userdisk/photos/p.jpg" 2>&1)" photo "$1: the user's file stays"
  expect "$1: nothing of the user's folder at the new disk" test ! -e "$W/newdisk/photos"
  [ "$2" = no ] || expect_eq "$(cat "$W/newdisk/music/s.ogg" 2>&1)" song "$1: the new disk's file stays"
}
run() {  # NAME ARGS...
  local name=$1
  shift
  set +e
  timeout 300 "$SYNC" --disable_ipc --master "$WORK/m" --slave "$WORK/s" --manifest_mode input_output \
    --no_hardlink_support "$@" >"$WORK/out" 2>&1
  rc=$?
  set -e
  expect --show "$WORK/out" "$name: exit code 0" test "$rc" = 0
}
can_trace=false
! strace -f -o /dev/null true 2>/dev/null || can_trace=true
# the slave folders the run lists (getdents64), by strace
traced_run() {  # NAME ARGS...
  local name=$1
  shift
  set +e
  timeout 300 strace -f -y -e trace=getdents64 -o "$WORK/trace" "$SYNC" --disable_ipc --master "$WORK/m" \
    --slave "$WORK/s" --manifest_mode input_output --no_hardlink_support "$@" >"$WORK/out" 2>&1
  rc=$?
  set -e
  expect --show "$WORK/out" "$name: exit code 0" test "$rc" = 0
  grep -o '<[^>]*>' "$WORK/trace" | tr -d '<>' | sort -u | grep -E "^$WORK/s(/|$)" >"$WORK/listed" || true
}
base=$(python3 -c 'import sys; print(sys.argv[1].replace("/", "%2f"))' "$WORK/m")

# ---- the engine
for there in no yes; do
  name="engine, no obsolete cache, new disk there: $there"
  user_disks $there
  run "$name" --cache_path "$W/newdisk/c" --cache_path_obsolete "$W/userdisk/c"
  check_user_files "$name" $there
  expect "$name: the new cache is made" test -f "$W/newdisk/c/manifest/${base}_current.txt"

  name="engine, a real obsolete cache, new disk there: $there"
  user_disks $there
  run "$name: the first run" --cache_path "$W/userdisk/c"
  [ -f "$W/userdisk/c/manifest/${base}_current.txt" ] || fail "no manifest written: $(cat out)"
  mkdir -p "$W/userdisk/c/manifest" && echo other >"$W/userdisk/c/manifest/%2fother_current.txt"
  if $can_trace; then
    traced_run "$name" --cache_path "$W/newdisk/c" --cache_path_obsolete "$W/userdisk/c"
    expect --show "$WORK/listed" "$name: the run lists no slave folder" test ! -s "$WORK/listed"
  else
    run "$name" --cache_path "$W/newdisk/c" --cache_path_obsolete "$W/userdisk/c"
  fi
  check_user_files "$name" $there
  expect "$name: the manifest moved" test ! -e "$W/userdisk/c/manifest/${base}_current.txt"
  expect_eq "$(cat "$W/userdisk/c/manifest/%2fother_current.txt" 2>&1)" other "$name: another source's manifest stays"
  expect "$name: the manifest is in the new cache" test -f "$W/newdisk/c/manifest/${base}_current.txt"
  expect_eq "$(stat -c %a "$W/newdisk/c")" 700 "$name: the new cache folder is private"
done
$can_trace || echo "strace cannot trace here: listing checks skipped"

# ---- the engine, a new cache path of another depth (deeper, then shallower)
# The source's manifest, signature folder and change lists arrive whatever
# the depths, the levels made for them are private, nothing above the old
# cache moves, and the old cache's lock file goes. A run that still holds
# the old cache's lock keeps that cache where it is.
for pair in "old/TovriHarbor/cache new/deeper/TovriHarbor/cache" "new/deeper/TovriHarbor/cache top/cache"; do
  read -r from to <<<"$pair"
  name="engine, $from to $to"
  rm -rf "$W" s
  top=$W/${from%%/*}
  mkdir -p "$top"
  echo mine >"$top/user-file"
  old=$W/$from/studio
  new=$W/$to/studio
  run "$name: the first run" --cache_path "$W/$from" --cache_volume studio
  [ -f "$old/manifest/${base}_current.txt" ] || fail "$name: no manifest written: $(cat out)"
  [ -f "$old/manifest/${base}_lock" ] || fail "$name: the first run left no lock file"
  mkdir -p "$old/subfile$WORK/m" "$old/change$WORK/m"
  echo sig >"$old/subfile$WORK/m/b"
  echo change >"$old/change$WORK/m/b"
  if $can_trace; then
    traced_run "$name" --cache_path "$W/$to" --cache_path_obsolete "$W/$from" --cache_volume studio
    expect --show "$WORK/listed" "$name: the run lists no slave folder" test ! -s "$WORK/listed"
  else
    run "$name" --cache_path "$W/$to" --cache_path_obsolete "$W/$from" --cache_volume studio
  fi
  expect "$name: the manifest left the old cache" test ! -e "$old/manifest/${base}_current.txt"
  expect "$name: the manifest is in the new cache" test -f "$new/manifest/${base}_current.txt"
  expect_eq "$(cat "$new/subfile$WORK/m/b" 2>&1)" sig "$name: the signature folder moved"
  expect_eq "$(cat "$new/change$WORK/m/b" 2>&1)" change "$name: the change lists moved"
  expect "$name: the old cache's lock file is gone" test ! -e "$old/manifest/${base}_lock"
  expect_eq "$(stat -c %a "$W/$to" "$new/subfile" 2>&1 | tr '\n' ' ')" "700 700 " "$name: the levels made are private"
  expect_eq "$(cat "$top/user-file")" mine "$name: nothing above the old cache moved"
  expect "$name: the old cache root stays" test -d "$W/$from"
done

rm -rf "$W" s
run "engine, held lock: the first run" --cache_path "$W/old/TovriHarbor/cache" --cache_volume studio
old=$W/old/TovriHarbor/cache/studio
python3 - "$old/manifest/${base}_lock" "$WORK/held" <<'EOF' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(600)
EOF
holder=$!
trap 'kill $holder 2>/dev/null || true' EXIT
wait_until 120 test -e "$WORK/held" || fail "the lock holder did not start"
run "engine, held lock" --cache_path "$W/new/deeper/TovriHarbor/cache" \
  --cache_path_obsolete "$W/old/TovriHarbor/cache" --cache_volume studio
expect "engine, held lock: the manifest stays in the old cache" test -f "$old/manifest/${base}_current.txt"
expect "engine, held lock: its lock file stays" test -f "$old/manifest/${base}_lock"
kill $holder 2>/dev/null || true

# ---- planning a job whose task moved its cache: planning moves and makes
# nothing; the task's run, with the cache options the plan gives it, moves
# the obsolete cache
job() {
  cat >"$WORK/job.yaml" <<EOF
- node_id: J
  node_type: job
  type: sync
  host: dav.example
  user: ann
  pass: pw
  child:
    - node_id: T1
      node_type: tasks
      order: "1"
      path: $WORK/m
      task_type: datasource
      host: studio.example.com
      manifest: input_output
      cache_location: $W/newdisk
      obs_cache_location: $W/userdisk
EOF
  rm -rf "$WORK/args" && mkdir -p "$WORK/args"
  "$TT" plan --stamp 1700000000 --set mode=sync --set sync_logs=false --argfiles "$WORK/args" "$WORK/job.yaml" \
    >"$WORK/plan.out" 2>&1 || fail "plan: $(cat "$WORK/plan.out")"
  mapfile -t cache_args < <(grep -E '^--cache_(path|path_obsolete|volume)=' "$WORK/args/T1.args")
}
old=$W/userdisk/TovriHarbor/cache/studio
new=$W/newdisk/TovriHarbor/cache/studio
for there in no yes; do
  name="plan, no obsolete cache, new disk there: $there"
  user_disks $there
  job
  grep -qx -- "--cache_path_obsolete=$W/userdisk/TovriHarbor/cache" "$WORK/args/T1.args" ||
    fail "$name: the task has no obsolete cache path: $(cat "$WORK/args/T1.args")"
  check_user_files "$name" $there
  expect "$name: no obsolete cache made" test ! -e "$W/userdisk/TovriHarbor"
  expect "$name: no new cache made" test ! -e "$W/newdisk/TovriHarbor"

  name="plan, a real obsolete cache, new disk there: $there"
  user_disks $there
  run "$name: the first run" --cache_path "$W/userdisk/TovriHarbor/cache" --cache_volume studio
  [ -f "$old/manifest/${base}_current.txt" ] || fail "no manifest written: $(cat out)"
  job
  expect "$name: planning moved nothing" test -f "$old/manifest/${base}_current.txt"
  expect "$name: planning made nothing at the new disk" test ! -e "$W/newdisk/TovriHarbor"
  if $can_trace; then
    traced_run "$name: the task's run" "${cache_args[@]}"
    expect --show "$WORK/listed" "$name: the task's run lists no slave folder" test ! -s "$WORK/listed"
  else
    run "$name: the task's run" "${cache_args[@]}"
  fi
  check_user_files "$name" $there
  expect "$name: the manifest moved" test ! -e "$old/manifest/${base}_current.txt"
  expect "$name: the manifest is in the new cache" test -f "$new/manifest/${base}_current.txt"
done
echo ok
