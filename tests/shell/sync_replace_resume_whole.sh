#!/bin/bash
# A run stopped (SIGTERM, SIGINT) after a copy's last byte but before its
# move: held by strace in the final flush of the file's temporary or in the
# rename over the file, with the temporary at the file's full size, mode and
# time, then signalled.  Its last line says that the next run takes up each
# file whose copy was cut short where that copy stopped, unless the file
# changed since, and the next run does just that: for a new file and for a
# rewritten one it writes nothing to the temporary (strace counts the bytes),
# says it appends, and moves the temporary into place; for a file changed
# since, it copies the whole file again.  The copy taken up is trusted no
# more than one this run made: a file whose time lies ahead of the clock
# gets the time one second before its own, and the run after it compares
# it again.  Otherwise the backup is then the master's with its mode and time,
# no temporary is left, and the run after it finds nothing to do.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
need_strace
replace_setup big
WORK=$(realpath "$WORK")
cd "$WORK"
SIZE=$((16 << 20))
RUN=(--master m --slave s --cache_path "$WORK/cache" --check_time --subfile_mode none)
HELD=
trap '[ -z "$HELD" ] || kill -KILL "$HELD" 2>/dev/null || true' EXIT
LINE="the next run resumes it, and takes up each file whose copy was cut short where that copy stopped (unless the file changed since). Done so far: "

# version N [ahead]: m/big is new data of SIZE bytes with a time of its
# own, or one an hour ahead of the clock
version() {
  head -c "$SIZE" /dev/urandom >m/big
  chmod 0640 m/big
  if [ "${2:-}" = ahead ]; then
    touch -d "@$(($(date +%s) + 3600 + $1))" m/big
  else
    touch -d "@$((1600000000 + $1))" m/big
  fi
}
# ended PID: PID has ended and waits to be collected; prints its exit code
# as a shell gives it (128 and the number of a signal that ended it), from
# the wait status the kernel keeps for it
ended() {
  local status
  [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ] || return 1
  status=$(awk '{ print $52 }' "/proc/$1/stat")
  if [ $((status & 127)) != 0 ]; then echo $((128 + (status & 127))); else echo $((status >> 8)); fi
}
# held N: a thread of run N is held in the call strace holds (its trace,
# one file a thread, ends with the call begun and not answered)
held() {
  local trace
  for trace in "hold.$1".*; do
    tail -n 1 "$trace" 2>/dev/null | grep -E '^(fsync|fdatasync|rename|renameat|renameat2)\(' | grep -qvE '\) += ' &&
      return 0
  done
  return 1
}
# whole: the temporary holds the file's size with its final mode and time
# (the file's, or the second before it for a file whose copy is untrusted)
whole() {
  local held
  held=$(stat -c '%s %a %Y' "s/$TEMP" 2>/dev/null) || return 1
  [ "$held" = "$(stat -c '%s %a %Y' m/big)" ] ||
    [ "$held" = "$(stat -c '%s %a' m/big) $(($(stat -c %Y m/big) - 1))" ]
}

n=0
#  hold the copy in  signal  the file   the master since
while read -r hold sig file since; do
  n=$((n + 1))
  name="$file file, held in the $hold, SIG$sig, $since since"
  rm -rf m s cache
  mkdir m
  version "$n"
  if [ "$file" = rewritten ]; then
    engine "first $n"
    expect_eq "$rc" 0 "$name: the earlier version is backed up: $(tail -1 "out.first $n")"
    version "$((n + 10))" "$since"
  fi
  if [ "$hold" = flush ]; then
    HOLD=(-P "$WORK/s/$TEMP" -e trace=fsync,fdatasync -e inject=fsync,fdatasync:delay_enter=600000000)
  else
    HOLD=(-P "$TEMP" -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:delay_enter=600000000)
  fi
  # A shell starts a background job with SIGINT ignored; a user's Ctrl-C
  # reaches a foreground engine that catches it.
  env --default-signal=INT strace -ff -qq -o "hold.$n" "${HOLD[@]}" "$SYNC" --disable_ipc "${RUN[@]}" \
    >"out.stopped $n" 2>&1 &
  HELD=$!
  wait_until 120 held "$n" || fail "$name: the copy was never held: $(tail -3 "out.stopped $n")"
  expect "$name: the temporary is whole, with the file's mode and time, when the copy is held" whole
  engine_pid=$(pgrep -P "$HELD") || fail "$name: no engine under strace"
  kill -"$sig" "$engine_pid"
  # strace keeps a held call's delay even after its process has ended: the
  # engine is read as it ends (its wait status stays with it until strace
  # collects it), and strace is then stopped.
  wait_until 120 eval 'ended "$engine_pid" >/dev/null' || fail "$name: the engine did not end: $(tail -3 "out.stopped $n")"
  expect_eq "$(ended "$engine_pid")" "$((128 + $(kill -l "$sig")))" "$name: the stopped run's exit code"
  kill -KILL "$HELD"
  wait "$HELD" 2>/dev/null || true
  HELD=
  expect "$name: the held call was never let through" \
    eval '! cat "hold.$n".* | grep -qE "^(fsync|fdatasync|rename|renameat|renameat2)\(.*\) += 0"'
  # (strace's own lines share the engine's output)
  expect --show "out.stopped $n" "$name: its last line says what the next run does" \
    eval 'grep -v "^strace: " "out.stopped $n" | tail -n 1 | grep -qF "Sync interrupted by SIG$sig; $LINE"'
  expect "$name: the temporary is whole" whole
  [ "$since" != changed ] || version "$((n + 20))"

  # the next run, traced: every write it makes to the temporary
  # (one file a thread: no call is cut in two by another's)
  TRACER=(strace -ff -y -qq -o "writes.$n" -e trace=write,pwrite64,writev,pwritev,pwritev2,copy_file_range)
  engine "next $n"
  TRACER=()
  expect_eq "$rc" 0 "$name: the next run: $(tail -1 "out.next $n")"
  written=$(cat "writes.$n".* | awk -v t="<$WORK/s/$TEMP>" 'index($0, t) && $NF ~ /^[0-9]+$/ { n += $NF }
    END { print n + 0 }')
  if [ "$since" = changed ]; then
    expect_eq "$written" "$SIZE" "$name: the next run copies the changed file whole"
  else
    expect_eq "$written" 0 "$name: the next run takes the copy up where it stopped: nothing is written again"
    expect --show "out.next $n" "$name: the next run says it appends" grep -q "appending to regular file big" \
      "out.next $n"
  fi
  expect "$name: the backup is the master's" cmp m/big s/big
  expect_eq "$(stray s)" "" "$name: no temporary is left"
  if [ "$since" = ahead ]; then
    expect_eq "$(stat -c '%a %Y' s/big)" "$(stat -c '%a' m/big) $(($(stat -c %Y m/big) - 1))" \
      "$name: with its mode and the time one second before the file's"
    engine "after $n"
    expect --show "out.after $n" "$name: the run after it compares the file again" \
      eval '[ "$rc" = 0 ] && grep -q "big: the master.s time [0-9]* lies ahead of the clock" "out.after $n"'
  else
    expect_eq "$(stat -c '%a %Y' s/big)" "$(stat -c '%a %Y' m/big)" "$name: with its mode and time"
    engine "after $n"
    expect --show "out.after $n" "$name: the run after it finds nothing to do" \
      eval '[ "$rc" = 0 ] && grep -q " 0 synced" "out.after $n"'
  fi
done <<'TABLE'
flush   TERM  new        unchanged
rename  INT   rewritten  unchanged
flush   INT   rewritten  unchanged
rename  TERM  new        changed
rename  TERM  rewritten  ahead
TABLE
exit 0
