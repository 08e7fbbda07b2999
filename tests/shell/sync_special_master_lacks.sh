#!/bin/bash
# A named pipe or a socket that another local user (nobody) makes in a
# sticky backup folder open to all, at a name the source lacks (one of the
# form of the engine's temporaries, or any other): a run that deletes what
# the source does not have (--allow_delete) removes it by its name, never
# opening it, and ends without warnings, as for any item the source lacks;
# the next run finds nothing to do.  A run that keeps what the source does
# not have leaves it, without a warning.
. "$(dirname "$0")/lib.sh"
need_other_user
. "$(dirname "$0")/replace/common.sh"
replace_setup small
WORK=$(realpath "$WORK")
cd "$WORK"
RUN=(--master m --slave s)
ENGINE_LIMIT=120

# plant KIND NAME: KIND (fifo or socket) made by nobody at s/NAME
plant() {
  case $1 in
    fifo) as_other_user mkfifo "s/$2" ;;
    socket) as_other_user python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "s/$2" ;;
  esac
}

#  planted  at the name   options
while read -r kind at options; do
  name="$kind at $at, ${options:-keeping what the source lacks}"
  rm -rf m s
  mkdir -m 1777 m s
  echo data >m/small
  engine "$name, first" $options
  expect_eq "$rc" 0 "$name: the first run"
  plant "$kind" "$at" || fail "$name: nothing planted"
  engine "$name" $options
  expect_eq "$rc" 0 "$name: the run ends without warnings: $(tail -3 "out.$name")"
  expect --show "out.$name" "$name: no line calls it unsupported" ! grep -q "which is not supported" "out.$name"
  if [ -n "$options" ]; then
    expect "$name: it is removed" test ! -e "s/$at" -a ! -L "s/$at"
    expect --show "out.$name" "$name: the run names it deleted" grep -qF "Deleted: $at " "out.$name"
  else
    expect "$name: it stays" test -e "s/$at"
  fi
  expect "$name: the source's file is backed up" diff m/small s/small
  engine "$name, again" $options
  expect_eq "$rc" 0 "$name: the next run ends without warnings: $(tail -1 "out.$name, again")"
  expect --show "out.$name, again" "$name: the next run finds nothing to do" \
    grep -qE " 0 synced, 0 deleted" "out.$name, again"
done <<'TABLE'
fifo    new.krand.0.x    --allow_delete
socket  new.krand.0.x    --allow_delete
fifo    pipe             --allow_delete
fifo    new.krand.0.x
TABLE
exit 0
