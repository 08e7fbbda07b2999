# Folders another local user put at the queue names before their readers
# start: the daemon (its inbox and its test inbox) and the client (its reply
# queue) remove each with all it holds, never following a link in it nor
# entering a file system mounted in it, and start. Where a folder cannot be
# removed (a file in it made immutable, a file system mounted in it), the
# one line that says so names the path, that a folder stands there, its
# owner and what could not be removed.
. "$(dirname "$0")/lib.sh"
need_no_daemon
need_other_user
export TOVRI_HOME=$WORK/home
PID=
MOUNTED=
# Without queues of its own (private_queues) the test plants at the
# machine's names: whatever it left there goes when it ends.
cleanup() {
  kill $PID 2>/dev/null || true
  [ -z "$MOUNTED" ] || umount "$MOUNTED"
  chattr -i /dev/shm/tovri_service_queue/x 2>/dev/null || true
  local name
  for name in tovri_service_queue tovri_test_input_queue; do
    [ ! -d "/dev/shm/$name" ] || rm -rf --one-file-system "/dev/shm/$name"
  done
  rm -rf --one-file-system /dev/shm/tovri_client_queue.*/ 2>/dev/null || true
}
trap cleanup EXIT

SHM=/dev/shm
TM=$BIN/tovrimessage
# What a root program must never reach through the planted links.
mkdir -p "$WORK/victim/dir" && echo keep >"$WORK/victim/file" && echo keep >"$WORK/victim/dir/inner"
chmod -R a+rX "$WORK/victim"

# $WORK/plant PATH: as the other user, a folder at PATH holding a file, a
# FIFO, links to a root file and folder, and a chain of 1,500 folders
# (deeper than the daemon has descriptors, below).
cat >"$WORK/plant.py" <<'PY'
import os, sys
top, victim = sys.argv[1], sys.argv[2]
os.mkdir(top)
open(os.path.join(top, "x"), "w").write("planted\n")
os.mkfifo(os.path.join(top, "fifo"))
os.mkdir(os.path.join(top, "links"))
os.symlink(victim + "/file", os.path.join(top, "links", "file"))
os.symlink(victim + "/dir", os.path.join(top, "links", "dir"))
os.chdir(top)
for _ in range(1500):
    os.mkdir("d")
    os.chdir("d")
open("deep", "w").write("planted\n")
PY
cat >"$WORK/plant" <<SH
#!/bin/bash
exec setpriv --reuid=nobody --regid=$(id -g nobody) --clear-groups python3 "$WORK/plant.py" "\$1" "$WORK/victim"
SH
chmod 755 "$WORK/plant" "$WORK/plant.py"
plant() {
  "$WORK/plant" "$SHM/$1" || fail "could not plant a folder at $1"
  expect_eq "$(stat -c '%F %U' "$SHM/$1")" "directory nobody" "$1: the other user's folder stands there"
}
victim_intact() {
  expect "$1: what the links led to is untouched" \
    test "$(cat "$WORK/victim/file" "$WORK/victim/dir/inner")" = "keep
keep"
}
own_queue() { expect_eq "$(stat -c '%F %U %a' "$SHM/$1")" "regular file root 660" "$2: the name holds the reader's own queue"; }

# ---- the daemon's inbox and test inbox ----
plant tovri_service_queue
plant tovri_test_input_queue
# A daemon as a service manager starts it: 1,024 descriptors.
ulimit -n 1024
daemon_start
expect "the daemon runs" kill -0 "$PID"
own_queue tovri_service_queue "inbox"
own_queue tovri_test_input_queue "test inbox"
victim_intact "the daemon"
status=0
timeout 120 "$TM" -g s >"$WORK/client.out" 2>&1 || status=$?
expect_eq "$status" 0 "tovrimessage -g s: exit status
$(cat "$WORK/client.out")"

# ---- the client's reply queue (its name holds its process id) ----
# The shell plants at the name of its own id, then becomes the client.
status=0
timeout 120 bash -c '"$1" "$2/tovri_client_queue.$$" && exec "$0" -g s' "$TM" "$WORK/plant" "$SHM" \
  >"$WORK/client.out" 2>&1 || status=$?
expect_eq "$status" 0 "tovrimessage -g s over a planted reply queue: exit status
$(cat "$WORK/client.out")"
expect --show "$WORK/client.out" "the client does not complain" ! grep -q "IPC Receiver" "$WORK/client.out"
expect "no reply queue is left" eval '! ls -d "$SHM"/tovri_client_queue.* 2>/dev/null'
victim_intact "the client"
daemon_stop
expect_eq "$STOP_STATUS" 0 "the daemon ends on SIGTERM"

# ---- folders that cannot be removed ----
# An immutable file in the folder at the daemon's inbox.
as_other_user mkdir "$SHM/tovri_service_queue" && as_other_user touch "$SHM/tovri_service_queue/x" ||
  fail "could not plant a folder"
if chattr +i "$SHM/tovri_service_queue/x" 2>/dev/null; then
  status=0
  timeout 120 "$BIN/TovriHarbor" -d --testlog >"$WORK/stuck.out" 2>&1 || status=$?
  expect_eq "$status" 1 "the daemon whose inbox cannot be cleared exits 1"
  expect --show "$WORK/stuck.out" "its line names the path, the folder, its owner and the file" grep -qxF \
    "TovriHarbor: not started: its inbox cannot be opened: $SHM/tovri_service_queue is a folder of user nobody ($(id -u nobody)) and cannot be removed: $SHM/tovri_service_queue/x: Operation not permitted" \
    "$WORK/stuck.out"
  expect --show "$WORK/stuck.out" "it says so once" test "$(grep -c "not started" "$WORK/stuck.out")" = 1
  chattr -i "$SHM/tovri_service_queue/x"
else
  echo "# the immutable case is left out: $SHM takes no immutable files here"
fi
rm -rf "${SHM:?}/tovri_service_queue"

# A file system mounted in the folder at the client's reply queue: not
# entered, what it holds stays.
[ "${TOVRI_TEST_QUEUES:-}" = private ] || skip "a mount at a queue name needs queues of the test's own"
daemon_start
status=0
timeout 120 env SHM=$SHM WORK=$WORK NOBODY_GID="$(id -g nobody)" bash -c '
  d=$SHM/tovri_client_queue.$$
  setpriv --reuid=nobody --regid="$NOBODY_GID" --clear-groups mkdir -p "$d/m" || exit 9
  mount -t tmpfs tmpfs "$d/m" && echo kept >"$d/m/mounted" || exit 9
  echo "$d/m" >"$WORK/mounted"
  exec "$0" -w 2 -g s' "$TM" >"$WORK/client.out" 2>&1 || status=$?
MOUNTED=$(cat "$WORK/mounted" 2>/dev/null)
[ -n "$MOUNTED" ] || fail "could not mount in the planted folder: $(cat "$WORK/client.out")"
expect "the client without its reply queue fails" [ "$status" != 0 ]
folder=${MOUNTED%/m}
expect --show "$WORK/client.out" "its line names the path, the folder, its owner and the mount point" grep -qF \
  "IPC Receiver failed to initialise: $folder is a folder of user nobody ($(id -u nobody)) and cannot be removed: $MOUNTED: Device or resource busy" \
  "$WORK/client.out"
expect "what the mounted file system holds stays" grep -qx kept "$MOUNTED/mounted"
daemon_stop
echo ok
