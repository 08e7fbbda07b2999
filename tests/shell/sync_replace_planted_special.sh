#!/bin/bash
# What another local user (nobody) makes at a new file's name in a sticky
# backup folder open to all before the file's first backup (a named pipe, a
# socket, a device node) does not hold the file back: the first run removes
# it by its name, never opening it, backs the file up and ends without
# warnings, and no line calls the file unsupported or the entry one that
# cannot be replaced.  The same at a new folder's name.  What stands outside
# the backup stays as it was, and the next run finds nothing to do.  The
# opens and removals of the name are watched with strace.  Root plants the
# device node (an unprivileged user may not), where the machine lets it.
. "$(dirname "$0")/lib.sh"
need_other_user
. "$(dirname "$0")/replace/common.sh"
need_strace
replace_setup small
WORK=$(realpath "$WORK")
cd "$WORK"
RUN=(--master m --slave s --cache_path "$WORK/cache")
ENGINE_LIMIT=120

mkdir outside
echo secret >outside/secret
outside_state() { stat -c '%h %s %Y %a' outside/secret && cat outside/secret; }
before=$(outside_state)

# plant KIND: KIND made at s/small, by nobody but for the device node
plant() {
  case $1 in
    fifo) as_other_user mkfifo s/small ;;
    socket) as_other_user python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' s/small ;;
    # the numbers of /dev/null: nothing is changed should it be opened
    device) mknod s/small c 1 3 2>/dev/null && chown nobody s/small ;;
  esac
}

#  planted  at the name of
while read -r kind at; do
  name="$kind at a $at's name"
  rm -rf m s "cache"
  mkdir -m 1777 m s
  if [ "$at" = file ]; then
    head -c 100000 /dev/urandom >m/small
  else
    mkdir m/small && echo inner >m/small/inner
  fi
  echo other >m/other
  if ! plant "$kind"; then
    [ "$kind" = device ] || fail "$name: nothing planted"
    echo "# $name: root cannot make a device node here; the case is left out" >&2
    continue
  fi
  TRACER=(strace -f -qq -y -o "trace.$name" -e trace=open,openat,openat2,unlink,unlinkat,rename,renameat,renameat2)
  engine "$name"
  expect_eq "$rc" 0 "$name: the first run ends without warnings: $(tail -3 "out.$name")"
  expect "$name: the item is backed up" diff -r m s
  # the first call naming the slave's entry removes it (the backup above
  # shows that it is gone)
  first=$(grep -m1 -E "\([0-9]+<$WORK/s>, \"small\"" "trace.$name" || true)
  expect_eq "$(echo "$first" | grep -cE '^[0-9]+ +unlinkat\(' || true)" 1 \
    "$name: the planted entry is removed by its name before anything opens it: $first"
  expect --show "out.$name" "$name: no line calls the item unsupported" \
    ! grep -qE "which is not supported|cannot be replaced" "out.$name"
  expect_eq "$(outside_state)" "$before" "$name: what stands outside is unchanged"
  TRACER=()
  engine "$name, again"
  expect_eq "$rc" 0 "$name: the next run ends without warnings: $(tail -1 "out.$name, again")"
  expect --show "out.$name, again" "$name: the next run finds nothing to do" grep -q " 0 synced" "out.$name, again"
done <<'TABLE'
fifo    file
socket  file
device  file
fifo    folder
TABLE
exit 0
