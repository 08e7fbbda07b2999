#!/bin/bash
# SIGTERM and SIGINT part-way through a run (a copy throttled to 1 MiB/s on
# one thread, so that it lasts some seconds): the engine ends with 143 and
# 130 as before, after one line on the console and in its log that says the
# run was interrupted, that the next run resumes it and takes a file whose
# copy was cut short up where it stopped, and what was done
# ("Done so far: P processed, S synced, D deleted "); the new manifest stays
# as after any interrupted run and the source's lock is free. The next run
# completes, copies only what was left, and the slave equals the master. The
# closing line is the run's last line. A run interrupted while many folders
# are made but not yet complete counts what stands on the slave: each folder
# made and each file whole (but the few the workers were finishing as the
# signal came), never more, and no more synced items than processed ones.
# A restore from a stock Apache cut short says that the next run copies such
# a file again from its start, and why (the server gives no hash of the part
# already restored); the next run does so and restores the tree.
. "$(dirname "$0")/lib.sh"
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/m"
# 16 files: the run lasts some seconds after the second is whole.
for i in $(seq 1 16); do head -c 524288 /dev/urandom >"$WORK/m/f$i"; done
ENGINE_PID=
trap '[ -z "$ENGINE_PID" ] || kill -KILL "$ENGINE_PID" 2>/dev/null || true' EXIT
# Whether the first N files of the slave S are whole.
whole() {  # S N
  local i
  for i in $(seq 1 "$2"); do cmp -s "$WORK/m/f$i" "$1/f$i" || return 1; done
}

for case in "TERM 143" "INT 130"; do
  read -r sig code <<<"$case"
  s=$WORK/s-$sig c=$WORK/c-$sig
  args=(--disable_ipc -m "$WORK/m" -s "$s" --cache_path "$c" --manifest_mode input_output --threads 1)
  # A shell starts a background job with SIGINT ignored; a user's Ctrl-C
  # reaches a foreground engine that catches it.
  env --default-signal=INT "$BIN/TovriHarbor_Sync" "${args[@]}" \
    --throttle_disk_write_throughput "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00" \
    >"$WORK/out-$sig" 2>&1 &
  ENGINE_PID=$!
  wait_until 120 whole "$s" 2 || fail "SIG$sig: the run copied nothing: $(tail -n 3 "$WORK/out-$sig")"
  kill -"$sig" "$ENGINE_PID"
  status=0
  wait "$ENGINE_PID" || status=$?
  ENGINE_PID=
  expect_eq "$status" "$code" "SIG$sig: the exit code"
  line="Sync interrupted by SIG$sig; the next run resumes it, and takes up each file whose copy was cut short where that copy stopped (unless the file changed since). Done so far: "
  expect --show "$WORK/out-$sig" "SIG$sig: the console has the line once" \
    test "$(grep -cF "$line" "$WORK/out-$sig")" = 1
  expect --show "$WORK/out-$sig" "SIG$sig: the closing line comes last" \
    eval 'tail -n 1 "$WORK/out-$sig" | grep -qF "$line"'
  cat "$TOVRI_HOME"/Logs/sync-*.log >"$WORK/log-$sig"
  expect --show "$WORK/log-$sig" "SIG$sig: the engine's log has it" grep -qiF "$line" "$WORK/log-$sig"
  done=$(sed -n "s/.*$line\([0-9]*\) processed, [0-9]* synced, 0 deleted $/\1/p" "$WORK/out-$sig")
  expect "SIG$sig: it says what was done ($done of 17 processed)" [ -n "$done" ] && [ "$done" -ge 2 ] && [ "$done" -lt 17 ]
  expect --show "$WORK/out-$sig" "SIG$sig: the run did not complete" ! grep -q "Sync complete" "$WORK/out-$sig"
  expect "SIG$sig: the new manifest stays, beside no current one" \
    eval '[ -e "$(echo "$c"/manifest/*_new.txt)" ] && ! ls "$c"/manifest/*_current.txt >/dev/null 2>&1'
  # The process's last thread may end a moment after its first.
  expect "SIG$sig: the source's lock is free" wait_until 120 flock -n "$(echo "$c"/manifest/*_lock)" true

  status=0
  "$BIN/TovriHarbor_Sync" "${args[@]}" >"$WORK/next-$sig" 2>&1 || status=$?
  expect_eq "$status" 0 "SIG$sig: the next run's exit code"
  synced=$(sed -n 's/.*Sync complete: 17 processed, \([0-9]*\) synced, 0 deleted $/\1/p' "$WORK/next-$sig")
  expect --show "$WORK/next-$sig" "SIG$sig: the next run copies only what was left ($synced synced)" \
    [ -n "$synced" ] && [ "$synced" -le 15 ]
  expect "SIG$sig: the slave equals the master" diff -r "$WORK/m" "$s"
done

# A tree of many folders, each made on the slave before its children are
# done: the closing line of a run interrupted part-way counts no more synced
# items than processed ones (a folder counts as both once it is complete).
mkdir "$WORK/wide"
THREADS=4
for i in $(seq 1 40); do
  for j in $(seq 1 20); do
    mkdir -p "$WORK/wide/d$i/e$j"
    head -c 65536 /dev/urandom >"$WORK/wide/d$i/e$j/f"
  done
done
folders() { [ "$(find "$1" -type d 2>/dev/null | wc -l)" -ge "$2" ]; }
env --default-signal=INT "$BIN/TovriHarbor_Sync" --disable_ipc -m "$WORK/wide" -s "$WORK/wide-s" \
  --cache_path "$WORK/wide-c" --threads "$THREADS" \
  --throttle_disk_write_throughput "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00" \
  >"$WORK/out-wide" 2>&1 &
ENGINE_PID=$!
files() { [ "$(find "$1" -type f 2>/dev/null | wc -l)" -ge "$2" ]; }
wait_until 120 eval 'folders "$WORK/wide-s" 300 && files "$WORK/wide-s" 8' ||
  fail "wide tree: the run made few folders and files: $(tail -n 3 "$WORK/out-wide")"
kill -TERM "$ENGINE_PID"
status=0
wait "$ENGINE_PID" || status=$?
ENGINE_PID=
expect_eq "$status" 143 "wide tree: the exit code"
counts=$(sed -n 's/.*Done so far: \([0-9]*\) processed, \([0-9]*\) synced, 0 deleted $/\1 \2/p' "$WORK/out-wide")
read -r processed synced <<<"$counts"
expect --show "$WORK/out-wide" "wide tree: no more synced than processed ($counts)" \
  eval '[ -n "$synced" ] && [ "$synced" -le "$processed" ]'
# What stands on the slave: the folders (its root too: the run made it) and
# the whole files.
made=$(find "$WORK/wide-s" -type d | wc -l)
whole=0
while IFS= read -r f; do
  cmp -s "$WORK/wide/$f" "$WORK/wide-s/$f" && whole=$((whole + 1))
done < <(cd "$WORK/wide-s" && find . -type f ! -name '*.krand.*')
standing=$((made + whole))
expect --show "$WORK/out-wide" \
  "wide tree: the line counts what stands on the slave ($processed processed; $made folders, $whole whole files)" \
  eval '[ -n "$processed" ] && [ "$processed" -le "$standing" ] && [ "$processed" -ge $((standing - THREADS)) ]'
expect --show "$WORK/out-wide" "wide tree: the closing line comes last" \
  eval 'tail -n 1 "$WORK/out-wide" | grep -q "Sync interrupted by SIGTERM"'

# ---- a restore from a stock Apache, cut short
command -v curl >/dev/null || skip "no curl"
start_dav_apache
mkdir "$WORK/big"
for i in 1 2 3; do head -c $((4 << 20)) /dev/urandom >"$WORK/big/f$i"; done
"$BIN/TovriHarbor_Sync" --disable_ipc -m "$WORK/big" -s "${DAV_URL}b/" --initdir >"$WORK/out-upload" 2>&1 ||
  fail "the backup to restore from: $(tail -n 3 "$WORK/out-upload")"
r=$WORK/restored
env --default-signal=INT "$BIN/TovriHarbor_Sync" --disable_ipc -m "${DAV_URL}b/" -s "$r" --initdir --threads 1 \
  --throttle_disk_write_throughput "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00" \
  >"$WORK/out-restore" 2>&1 &
ENGINE_PID=$!
# a temporary that holds part of its file
partial() { [ -n "$(find "$r" -name '*.krand.*' -size +0 2>/dev/null)" ]; }
wait_until 120 partial || fail "the restore wrote no temporary: $(tail -n 3 "$WORK/out-restore")"
kill -TERM "$ENGINE_PID"
status=0
wait "$ENGINE_PID" || status=$?
ENGINE_PID=
expect_eq "$status" 143 "restore: the exit code"
line="Sync interrupted by SIGTERM; the next run resumes it, and copies again from its start each file whose copy was cut short (the server gives no hash of the part already restored). Done so far: "
expect --show "$WORK/out-restore" "restore: the closing line says what the next run does, and comes last" \
  eval 'tail -n 1 "$WORK/out-restore" | grep -qF "$line"'
cut=$(cd "$r" && find . -name '*.krand.*' -size +0 | sed 's|^\./||; s|\.krand\..*||' | sort)
status=0
"$BIN/TovriHarbor_Sync" --disable_ipc -m "${DAV_URL}b/" -s "$r" >"$WORK/next-restore" 2>&1 || status=$?
expect_eq "$status" 0 "restore: the next run's exit code"
expect "restore: a file's copy was cut short" [ -n "$cut" ]
for f in $cut; do
  expect --show "$WORK/next-restore" "restore: the next run copies $f again, from its start" \
    eval 'grep -q "Synced: [a-z]* regular file $f (" "$WORK/next-restore" &&
      ! grep -q "appending to regular file $f (" "$WORK/next-restore"'
done
expect "restore: the restored tree equals the master" diff -r "$WORK/big" "$r"
