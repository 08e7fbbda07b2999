# Shared helpers of the shell tests. BIN, SRC and TT come from CTest.
set -euo pipefail
: "${BIN:?}" "${SRC:?}" "${TT:?}"
WORK=$(mktemp -d)
# Each test has a home of its own: the engine keeps its default cache there,
# with the lock of each source's manifests, and tests that name the same
# relative trees ("m", "s") must not meet in one cache of the machine.
export HOME="$WORK/.home"
mkdir -m 0700 "$HOME"
# And a test home (TOVRI_HOME) of its own: without one the programs run as
# root keep their private data, logs, cache and filed messages in the
# machine's /etc, /var/log and /var/cache, where a test must write nothing
# (and where two suites on one machine would meet). A test that names its
# own sets it; one that checks the programs without a test home unsets it
# and confines them another way.
export TOVRI_HOME="$WORK/.tovri_home"
# The test's own arguments, for a test that runs itself again (private_queues).
_LIB_ARGS=("$@")
_LIB_PID=$$

# ---- checks and the verdict ----
# Each check prints "ok - NAME" or "not ok - NAME" and the test goes on; at
# its end the test fails when any check failed (a later skip included), so
# one failure does not hide the rest. The lines go to standard error, so a
# check inside a command substitution never becomes part of its value; the
# failures are counted in a file, so a check in a subshell counts too.
_LIB_FAILED=$WORK/.failed-checks
# A passed check shows the first line of its name, shortened (a name may
# carry a program's output, for when the check fails).
_lib_ok() {
  local name=${1%%$'\n'*}
  [ "${#name}" -le 160 ] || name="${name:0:160}..."
  echo "ok - $name" >&2
}
_lib_not_ok() {  # NAME [DETAIL...]
  local name=$1
  shift
  {
    echo "not ok - $name"
    [ "$#" -eq 0 ] || printf '#   %s\n' "$@"
  } >&2
  echo "${name%%$'\n'*}" >>"$_LIB_FAILED"
}
# expect [--show FILE] NAME COMMAND...: the check NAME holds when COMMAND
# succeeds ("expect NAME ! COMMAND...": when it fails). Its output passes
# through; with --show, a failed check shows FILE (where COMMAND wrote).
expect() {
  local show= negate= status=0
  if [ "$1" = --show ]; then show=$2 && shift 2; fi
  local name=$1
  shift
  if [ "${1:-}" = "!" ]; then negate=1 && shift; fi
  "$@" || status=$?
  if { [ -n "$negate" ] && [ "$status" -ne 0 ]; } || { [ -z "$negate" ] && [ "$status" -eq 0 ]; }; then
    _lib_ok "$name"
    return 0
  fi
  local why="status $status"
  [ -z "$negate" ] || why="succeeded, expected a failure"
  if [ -n "$show" ]; then
    _lib_not_ok "$name" "$why" "$(head -c 4000 "$show" 2>/dev/null)"
  else
    _lib_not_ok "$name" "$why"
  fi
}
# expect_eq ACTUAL EXPECTED [NAME]: the check NAME holds when both are equal.
expect_eq() {
  if [ "$1" == "$2" ]; then
    _lib_ok "${3:-value}"
  else
    _lib_not_ok "${3:-value}" "expected [$2]" "got      [$1]"
  fi
}
# A check that failed in a way that leaves nothing sensible to check after
# it (set-up, a program that did not start): reported, and the test ends
# here, failed.
fail() {
  _lib_not_ok "$*"
  exit 1
}
# A case that cannot run on this machine: says why and exits 77, which CTest
# reports as skipped ("Not Run"), never as passed (and a failed check before
# it still fails the test).
skip() { echo "SKIP: $*"; exit 77; }
# A test (or the rest of one) whose limits cannot allow for the address and
# undefined-behaviour sanitizers (scripts/sanitize) skips in that build only,
# saying why.
skip_under_sanitizer() { [ -z "${TOVRI_SANITIZER:-}" ] || skip "not under the sanitizers: $*"; }
# The same for one check of a test: "leave_out_under_sanitizer WHY || CHECK"
# runs CHECK except in that build, where it says why (once).
_LIB_SANITIZER_SAID=
leave_out_under_sanitizer() {
  [ -n "${TOVRI_SANITIZER:-}" ] || return 1
  [ -n "$_LIB_SANITIZER_SAID" ] || echo "not checked under the sanitizers: $*"
  _LIB_SANITIZER_SAID=1
}
# The leak checker cannot run in a traced process (it ends the program with a
# fatal error): under the sanitizers a program that strace runs is checked
# for memory errors and undefined behaviour only, its leaks by the untraced
# runs of the other tests. A strace first in PATH says so, so that scripts
# the test writes, which call strace, get it too.
if [ -n "${TOVRI_SANITIZER:-}" ] && _lib_strace=$(command -v strace); then
  mkdir -p "$WORK/.sanbin"
  printf '#!/bin/sh\nexport ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"\nexec "%s" "$@"\n' \
    "$_lib_strace" >"$WORK/.sanbin/strace"
  chmod +x "$WORK/.sanbin/strace"
  PATH="$WORK/.sanbin:$PATH"
fi

# The test sets what it must undo as usual ("trap ACTION EXIT"); lib.sh keeps
# the shell's own EXIT trap, runs that action, removes $WORK and gives the
# verdict. Other signals, and traps set in subshells, go to the shell as set.
_LIB_EXIT_ACTION=
trap() {
  [ "${1:-}" != -- ] || shift
  if [ "$BASHPID" = "$_LIB_PID" ] && [ "$#" -ge 2 ] && [[ "$1" != -[lp] ]]; then
    local action=$1 sig others=()
    shift
    [ "$action" != - ] || action=
    for sig in "$@"; do
      case $sig in
        EXIT | 0) _LIB_EXIT_ACTION=$action ;;
        *) others+=("$sig") ;;
      esac
    done
    [ "${#others[@]}" -eq 0 ] || builtin trap "${action:--}" "${others[@]}"
    return 0
  fi
  builtin trap "$@"
}
_lib_exit() {
  local status=$? failed=0
  [ ! -e "$_LIB_FAILED" ] || failed=$(wc -l <"$_LIB_FAILED")
  set +e
  [ -z "$_LIB_EXIT_ACTION" ] || eval "$_LIB_EXIT_ACTION"
  _lib_unmount_disks
  rm -rf "$WORK"
  if [ "$failed" -gt 0 ]; then
    echo "# $failed check(s) failed" >&2
    exit 1
  fi
  exit "$status"
}
builtin trap _lib_exit EXIT
# The system's python3 (with python3-yaml from scripts/install-deps) comes first:
# version-manager shims in PATH cost seconds per call.
if [ -x /usr/bin/python3 ]; then
  mkdir -p "$WORK/.pybin" && ln -s /usr/bin/python3 "$WORK/.pybin/python3"
  PATH="$WORK/.pybin:$PATH"
fi
# The byte at OFFSET of FILE, in decimal.
byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
# Writes bytes, given as a printf format, over FILE from OFFSET on.
put_bytes() {  # FILE OFFSET PRINTF-BYTES
  # shellcheck disable=SC2059
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# Changes the byte at OFFSET of FILE into another one (its lowest bit
# flipped). A fixed byte written over random data would be the one already
# there once in 256 runs, and the file would not change at all.
flip_byte() { put_bytes "$1" "$2" "$(printf '\\x%02x' $(($(byte_at "$1" "$2") ^ 1)))"; }
# The user extended attributes of every object below DIR, one line each,
# "PATH: NAME=0xHEX" (getfattr), sorted by path: two trees compare as text.
user_xattrs() {  # DIR
  (cd "$1" && find . -mindepth 1 -print0 | sort -z | xargs -0 getfattr -h -d -m '^user\.' -e hex 2>/dev/null |
    awk '/^# file: / {f = substr($0, 9); next} NF {print f ": " $0}')
}
# need_user_xattrs skips unless setfattr and getfattr are installed and the
# file system of $WORK keeps user extended attributes.
need_user_xattrs() {
  command -v setfattr >/dev/null && command -v getfattr >/dev/null || skip "no setfattr/getfattr (attr)"
  touch "$WORK/probe"
  setfattr -n user.probe -v 1 "$WORK/probe" 2>/dev/null || skip "the file system of $WORK keeps no user attributes"
  rm -f "$WORK/probe"
}
# ---- disks whose file systems keep less than the test folder's ----
# A backup onto a USB drive or a network share meets a file system that keeps
# no modes, owners, extended attributes or hard links, or folds the case of
# names. mount_exfat DIR mounts a fresh exFAT volume (a USB drive as it
# comes) at DIR: an image in $WORK on a loop device, through exfat-fuse;
# mount_bindfs UNDER DIR [BINDFS-OPTION...] shows the folder UNDER at DIR
# through bindfs with the options given (--chmod-deny --chown-deny: a file
# system that refuses modes and owners; --xattr-none: one without extended
# attributes). Both skip where the machine cannot mount them (not root, no
# FUSE, the tools missing, no loop device free) and are undone at the test's
# end, after its own EXIT action, before $WORK is removed.
_LIB_MOUNTS=()
_LIB_LOOPS=()
_lib_unmount_disks() {
  local i
  for ((i = ${#_LIB_MOUNTS[@]} - 1; i >= 0; i--)); do
    umount "${_LIB_MOUNTS[i]}" 2>/dev/null || umount -l "${_LIB_MOUNTS[i]}" 2>/dev/null || true
  done
  # A loop device still held by its FUSE process goes once that one lets go.
  for i in "${_LIB_LOOPS[@]}"; do losetup -d "$i" 2>/dev/null || true; done
  _LIB_MOUNTS=()
  _LIB_LOOPS=()
}
_lib_need_fuse() {  # TOOL...
  [ "$(id -u)" = 0 ] || skip "mounting a FUSE file system for the test needs root"
  [ -c /dev/fuse ] || skip "this machine has no /dev/fuse"
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps)"; done
}
mount_bindfs() {  # UNDER DIR [BINDFS-OPTION...]
  local under=$1 dir=$2
  shift 2
  _lib_need_fuse bindfs
  mkdir -p "$under" "$dir"
  bindfs "$@" "$under" "$dir" 2>"$WORK/.bindfs.err" || skip "cannot mount bindfs here ($(cat "$WORK/.bindfs.err"))"
  _LIB_MOUNTS+=("$dir")
}
mount_exfat() {  # DIR [MIB]
  local dir=$1 image dev tries=0
  _lib_need_fuse mount.exfat-fuse mkfs.exfat losetup
  image=$WORK/.exfat-${#_LIB_LOOPS[@]}.img
  truncate -s "${2:-64}M" "$image"
  mkfs.exfat "$image" >"$WORK/.exfat.err" 2>&1 || fail "mkfs.exfat failed: $(cat "$WORK/.exfat.err")"
  # Tests beside this one take loop devices too: one taken between the
  # look for a free device and its set-up is tried again.
  until dev=$(losetup -f --show "$image" 2>"$WORK/.exfat.err"); do
    tries=$((tries + 1))
    [ "$tries" -lt 20 ] || skip "no loop device can be had ($(cat "$WORK/.exfat.err"))"
    sleep 0.2
  done
  _LIB_LOOPS+=("$dev")
  mkdir -p "$dir"
  mount.exfat-fuse "$dev" "$dir" >"$WORK/.exfat.err" 2>&1 || skip "cannot mount exFAT here ($(cat "$WORK/.exfat.err"))"
  _LIB_MOUNTS+=("$dir")
}
# other_user_copy PROGRAM: prints the path of a copy of this build's PROGRAM
# that another user may run: in a folder every user can reach, since the
# build tree may lie below a folder private to its owner; the configuration
# the programs read beside them is copied there too.
other_user_copy() {
  chmod 755 "$WORK"
  if [ ! -d "$WORK/.shared/config" ]; then
    mkdir -p "$WORK/.shared" && chmod 755 "$WORK/.shared" &&
      cp -R "$BIN/config" "$WORK/.shared/config" && chmod -R a+rX "$WORK/.shared/config" || return 1
  fi
  if [ ! -x "$WORK/.shared/$1" ]; then
    cp "$BIN/$1" "$WORK/.shared/$1" && chmod 755 "$WORK/.shared/$1" || return 1
  fi
  echo "$WORK/.shared/$1"
}
# test-tool for runs as another user.
user_tt() { other_user_copy test-tool; }
# ---- another local user, the attacker of the hostile-user tests ----
# need_other_user skips unless this test can act as another user (root and
# setpriv); it opens $WORK to that user. as_other_user COMMAND... runs COMMAND
# as nobody, in nobody's group only.
need_other_user() {
  [ "$(id -u)" = 0 ] || skip "acting as another user needs root"
  command -v setpriv >/dev/null || skip "setpriv is not installed"
  id nobody >/dev/null 2>&1 || skip "there is no user nobody"
  chmod 755 "$WORK"
}
as_other_user() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$@"; }
# ---- daemon helpers (TovriHarbor started by a test) ----
# The ids of running processes of this build's daemon, one a line.
daemon_pids() {
  local p
  for p in $("$TT" procs TovriHarbor | tail -n +2); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$BIN/TovriHarbor" ] && echo "$p"
  done
  return 0
}
# Starts the daemon in the foreground with the ktest log (PID; its output in
# $WORK/daemon.out) and waits until that log names COMMAND (default
# "Startup"); skips when another test's daemon started after need_no_daemon
# looked. With queues and processes of its own (private_queues) no other
# daemon can be seen: a daemon that says one runs there fails the test.
# DAEMON_LAUNCH (an array, empty by default) is a command the daemon is
# started through, in place (e.g. setsid: a session of its own).
DAEMON_LAUNCH=()
daemon_start() {  # [COMMAND]
  # The ktest log outlives a daemon: only an occurrence this start adds counts.
  local name=${1:-Startup} before
  before=$(name_count "$name")
  "${DAEMON_LAUNCH[@]}" "$BIN/TovriHarbor" -d --testlog >>"$WORK/daemon.out" 2>&1 &
  PID=$!
  wait_until 120 eval '[ "$(name_count "$name")" -gt "$before" ]' && return 0
  if grep -q "already running as process" "$WORK/daemon.out"; then
    [ "${TOVRI_TEST_QUEUES:-}" = private ] &&
      fail "the daemon sees another daemon in a process namespace of its own: $(grep -m1 'already running' "$WORK/daemon.out")"
    skip "$(grep -m1 'already running' "$WORK/daemon.out")"
  fi
  fail "no ${1:-Startup} in the ktest log: $(cat "$WORK/daemon.out")"
}
# Ends the daemon PID with SIGTERM and waits for it: its exit status in
# STOP_STATUS, the milliseconds it took in STOP_MS.
daemon_stop() {
  local start
  start=$(date +%s%N)
  STOP_STATUS=0
  kill -TERM "$PID"
  wait "$PID" || STOP_STATUS=$?
  STOP_MS=$((($(date +%s%N) - start) / 1000000))
  PID=
}
# Runs the whole test (from its start) with the daemon's queues to itself.
# As root, in namespaces of its own: a private /dev/shm, where the queues
# live, and a private process table, where the daemon looks for another of
# itself; another daemon on the machine neither sees nor disturbs it, and
# whatever the test leaves running ends with it. Everything the test starts
# (the daemon, test-tool's queue sends, the client) runs inside. Where that
# cannot be had, the test holds the machine-wide queue lock instead, so that
# tests using the machine's queues run one at a time (and need_no_daemon
# skips while a daemon from elsewhere runs). TOVRI_TEST_QUEUES says which
# ("private" or "machine"). Call it first, before the test starts anything:
# the test runs again from its start.
private_queues() {
  [ -z "${TOVRI_TEST_QUEUES:-}" ] || return 0
  rm -rf "$WORK"
  local ns=(unshare --mount --pid --fork --kill-child --mount-proc)
  if [ "$(id -u)" = 0 ] && "${ns[@]}" mount -t tmpfs tmpfs /dev/shm 2>/dev/null; then
    # The namespace's first process stays a plain shell that waits for the
    # test, so the test gets signals and reaps children as usual.
    TOVRI_TEST_QUEUES=private exec "${ns[@]}" -- bash -c \
      'mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm || exit 1; bash "$0" "$@"; exit $?' \
      "$0" "${_LIB_ARGS[@]}"
  fi
  TOVRI_TEST_QUEUES=machine exec flock /dev/shm/tovri_machine_queues.lock bash "$0" "${_LIB_ARGS[@]}"
}
# Makes sure no other daemon shares this test's queues: runs the test with
# queues of its own (private_queues), else skips while a daemon of any build
# runs (the machine allows one).
need_no_daemon() {
  private_queues
  [ "$TOVRI_TEST_QUEUES" = machine ] || return 0
  local others
  others=$("$TT" procs TovriHarbor | tail -n +2 | tr '\n' ' ')
  [ -z "$others" ] || skip "a TovriHarbor daemon already runs on this machine (process $others)"
}
# Retries COMMAND... every 0.05 s for SECONDS; false when it never held. On
# a busy machine, where each try takes longer, it makes the tries SECONDS
# would allow an idle one, but gives up after three times SECONDS (a broken
# product fails in bounded time). For anything that must happen, SECONDS is
# 120: a limit that only a hopelessly stuck machine reaches (tests/README.md,
# "Time limits"). COMMAND runs anew on each try: a "$(...)" in it belongs in
# eval '...'.
wait_until() {
  local seconds=$1 tries=0 start=$SECONDS
  shift
  until "$@"; do
    tries=$((tries + 1))
    local took=$((SECONDS - start))
    if [ "$took" -ge $((3 * seconds)) ] || { [ "$tries" -ge $((seconds * 20)) ] && [ "$took" -ge "$seconds" ]; }; then
      return 1
    fi
    sleep 0.05
  done
}
# The command names of a ktest log (the line after each "1.0"), one a line.
ktest_names() { awk 'prev == "1.0" { print } { prev = $0 }' "$@"; }
# The daemon's ktest log and general log of the test home $TOVRI_HOME.
ktest() { cat "$TOVRI_HOME"/Logs/ktest-*.log 2>/dev/null; }
general() { cat "$TOVRI_HOME"/Logs/raw-*.log 2>/dev/null; }
# Whether the ktest log names the command NAME / holds the whole line LINE.
# grep reads to the end here, as everywhere a long or growing output is
# matched: with pipefail, a grep -q that stops at the first match makes the
# writer die of SIGPIPE and the pipeline fail (or a negated one pass).
has_name() { ktest | ktest_names | grep -x -- "$1" >/dev/null; }
# How many times the ktest log names the command NAME.
name_count() { ktest | ktest_names | grep -cx -- "$1" || true; }
has_line() { ktest | grep -x -- "$1" >/dev/null; }
# The cache layout a sync run leaves for each SOURCE below CACHE: a sub-file
# cache subfile/<source>/dir/sig and the four manifests named after the
# escaped source ("/" as %2f), each holding "m <source> <kind>".
cache_populate() {  # CACHE SOURCE...
  local c=$1 s base x; shift
  for s in "$@"; do
    base=${s//\//%2f}
    mkdir -p "$c/subfile/${s#/}/dir" "$c/manifest"
    echo sig > "$c/subfile/${s#/}/dir/sig"
    for x in current new previous merge; do echo "m $s $x" > "$c/manifest/${base}_$x.txt"; done
  done
}
# A private application folder APP holding the shipped dictionaries, exported
# as KAPPDIR for the programs; TODAY is the date in the daily logs' names.
use_app_dir() {
  APP=$WORK/app
  mkdir -p "$APP/config"
  cp "$SRC"/config/*.yaml "$APP/config/"
  export KAPPDIR=$APP
  TODAY=$(date +%F)
}
# Gives the test home $TOVRI_HOME the identity ID with the authentication key
# KEY (stored scrambled), greeting Tev at once ("syshello_delay" "0-0").
home_identity() {  # ID KEY
  "$TT" config record "$TOVRI_HOME" System "system_id=$1" "system_key=$("$TT" config encode system_key "$2")" \
    syshello_delay=0-0 || fail "could not record the identity"
}
# Makes the test home $TOVRI_HOME run its stored jobs (Config.yaml and its
# node files, written before): the system gets an identity and greets at once,
# and its Tev command service refuses every call, so the first configuration
# call fails and the daemon brings the stored configuration into use
# ("ConfigReady").
home_runs_stored_jobs() {
  home_identity S-stored-jobs stored-jobs-key
  "$TT" config record "$TOVRI_HOME" Config "cmd_server=$TEV_REFUSING_SERVER" || fail "could not record cmd_server"
  # The store ends the file without a line feed; tests append lines to it.
  echo >>"$TOVRI_HOME/Config.yaml"
}
# A stand-in for the daemon's inbox, for client tests: every request lands in
# $IN/N.cmd (IN is the test's). Each call starts afresh; the receiver's pid is
# in RECV, for the test to stop at its end.
start_inbox() {
  [ -z "${RECV:-}" ] || { kill "$RECV" 2>/dev/null; wait "$RECV" 2>/dev/null || true; }
  rm -rf "$IN" "$WORK/in.ready"
  mkdir -p "$IN"
  "$TT" queue recv tovri_service_queue -t 600 --ready "$WORK/in.ready" --out "$IN" >/dev/null 2>&1 &
  RECV=$!
  wait_until 120 test -e "$WORK/in.ready" || fail "the stand-in inbox did not start"
}
# A listener on the user interface's queue: every message it receives is
# written to $WORK/ui/N.cmd (stopped when the test ends). ui_has NAME
# [PAIR...]: a message NAME carrying every line PAIR (key=value) arrived;
# ui_count NAME: how many did.
start_ui_listener() {
  mkdir -p "$WORK/ui"
  "$TT" queue recv tovri_client_queue -t 3600 --ready "$WORK/ui.ready" --out "$WORK/ui" >/dev/null 2>&1 &
  UI_PID=$!
  wait_until 120 test -e "$WORK/ui.ready" || fail "the listener on tovri_client_queue did not start"
}
ui_has() {
  local name=$1 f p ok
  shift
  for f in "$WORK/ui"/*.cmd; do
    [ -e "$f" ] && [ "$(sed -n 2p "$f")" = "$name" ] || continue
    ok=1
    for p in "$@"; do grep -qxF -- "$p" "$f" || ok=; done
    [ -z "$ok" ] || return 0
  done
  return 1
}
ui_count() {
  local n=0 f
  for f in "$WORK/ui"/*.cmd; do [ -e "$f" ] && [ "$(sed -n 2p "$f")" = "$1" ] && n=$((n + 1)); done
  echo "$n"
}
# A Tev command service address where nothing listens.
TEV_REFUSING_SERVER=127.0.0.1:1/cmd/
# ---- the README's commands, run as written ----
# ---- what a command writes in the machine's /etc and /var ----
# need_overlays skips unless this test is root (the programs' machine
# folders are those of root) and may mount overlays over /etc and /var in a
# mount namespace of its own. Tried over those folders themselves, as
# machine_writes mounts them: where they are overlays already (a container
# whose root is on overlayfs, a suite run confined over them), the kernel
# may stack no more on them.
need_overlays() {
  [ "$(id -u)" = 0 ] || skip "the machine's folders are those of root"
  command -v unshare >/dev/null || skip "no unshare"
  mkdir -p "$WORK/.overlay-probe"
  unshare --mount --propagation private sh -c '
      mount -t tmpfs tmpfs "$1" || exit 1
      for d in etc var; do
        mkdir "$1/$d.upper" "$1/$d.work" &&
          mount -t overlay "probe_$d" -o "lowerdir=/$d,upperdir=$1/$d.upper,workdir=$1/$d.work" "/$d" || exit 1
      done' sh "$WORK/.overlay-probe" 2>/dev/null ||
    skip "this machine allows no mount namespace with overlays over /etc and /var (already overlays, on which the kernel stacks no more?)"
  rmdir "$WORK/.overlay-probe"
}
# machine_writes COMMAND...: runs COMMAND (its input /dev/null) in a mount
# namespace of its own over overlays of /etc and /var, the programs' machine
# folders there hidden first (so that a folder made shows even where the
# machine has one), and prints what it wrote in /etc and /var, one line
# each: "d PATH", "f PATH" ("removed PATH" for a deletion). COMMAND's output
# goes to $WORK/cmd.out, its status to $WORK/cmd.status. Call need_overlays
# first.
machine_writes() {
  local layers=$WORK/.layers status=0
  mkdir -p "$layers"
  cat >"$WORK/.overlays.sh" <<'EOF'
set -u
layers=$1 work=$2
shift 2
mount -t tmpfs confined "$layers" || exit 90
for d in etc var; do
  mkdir "$layers/$d.upper" "$layers/$d.work" || exit 90
  mount -t overlay "confined_$d" -o "lowerdir=/$d,upperdir=$layers/$d.upper,workdir=$layers/$d.work" "/$d" || exit 90
done
rm -rf /etc/TovriHarbor* /var/log/TovriHarbor* /var/cache/TovriHarbor* /etc/tovrimessage /var/log/tovrimessage
# A folder made in /var/log brings /var/log itself into the upper layer (a
# copy-up), which the removal above did only where the machine had such a
# folder to hide: the parents are brought up before the first listing, so
# that what a program writes is the same on every machine.
for d in /var/log /var/cache; do
  [ ! -d "$d" ] || { mkdir "$d/.copy-up.$$" && rmdir "$d/.copy-up.$$"; } || exit 90
done
written() {
  local d
  for d in etc var; do
    (cd "$layers/$d.upper" && find . -mindepth 1 -printf "%y /$d/%P\n")
  done | sort
}
written >"$layers/before"
status=0
"$@" >"$work/cmd.out" 2>&1 </dev/null || status=$?
echo "$status" >"$work/cmd.status"
written | comm -13 "$layers/before" - | sed 's/^c \(.*\)/removed \1/'
EOF
  unshare --mount --propagation private bash "$WORK/.overlays.sh" "$layers" "$WORK" "$@" >"$WORK/.written" ||
    status=$?
  [ "$status" -ne 90 ] || fail "the overlays could not be mounted"
  cat "$WORK/.written"
}
# readme_section TITLE: the README's section "## TITLE" in $WORK/section and
# each block of commands in it (lines indented by four) in $WORK/block.N, N
# from 1, without the indentation.
readme_section() {
  awk -v title="## $1" '/^## / { inside = ($0 == title) } inside' "$SRC/README.md" >"$WORK/section"
  awk '/^    / { if (!open) { n++; open = 1 } sub(/^    /, ""); print > (dir "/block." n); next } { open = 0 }' \
    dir="$WORK" "$WORK/section"
}
# readme_top: TOP, the top of a tree whose build/bin and scripts are this
# build's, from which the README's commands run as written. As root the
# workers of the Apache its commands start reach their folder through
# $WORK, which is opened to them.
readme_top() {
  TOP=$WORK/top
  mkdir -p "$TOP/build"
  ln -s "$BIN" "$TOP/build/bin"
  ln -s "$SRC/scripts" "$TOP/scripts"
  chmod 0711 "$WORK"
}
# need_dav_apache: skips unless Apache and its WebDAV modules are installed
# (scripts/dav-apache's status 3), for a test whose commands start their
# own server; an Apache that is there but does not start is left to them.
need_dav_apache() {
  local status=0
  "$SRC/scripts/dav-apache" start "$WORK/probe-dav" >/dev/null 2>"$WORK/probe.err" || status=$?
  [ "$status" -ne 3 ] || skip "$(cat "$WORK/probe.err")"
  "$SRC/scripts/dav-apache" stop "$WORK/probe-dav"
}
# ---- WebDAV servers started by a test (stopped when the test exits) ----
dav_cleanup() {
  [ -z "${DAV_DIR:-}" ] || "$SRC/scripts/dav-apache" stop "$DAV_DIR" >/dev/null 2>&1 || true
  [ -z "${STORE_PID:-}" ] || kill "$STORE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
# A stock Apache with mod_dav whose files live in $WORK/${DAV_NAME:-apache};
# DAV_URL is its collection's URL and DAV_LOG its access log (method, path,
# status, client port). Options as scripts/dav-apache's. Skips when Apache
# or its WebDAV modules are not installed; an Apache that is there but does
# not start fails the test, with what it said. The server last started is
# stopped when the test exits, after the test's own exit action.
start_dav_apache() {
  [ "$(id -u)" -ne 0 ] || chmod 0711 "$WORK"
  DAV_DIR=$WORK/${DAV_NAME:-apache}
  [[ "$_LIB_EXIT_ACTION" == *dav_cleanup ]] || trap "${_LIB_EXIT_ACTION:+$_LIB_EXIT_ACTION; }dav_cleanup" EXIT
  local status=0
  DAV_URL=$("$SRC/scripts/dav-apache" start "$DAV_DIR" "$@" 2>"$WORK/dav-apache.err") || status=$?
  [ "$status" -ne 3 ] || skip "$(cat "$WORK/dav-apache.err")"
  [ "$status" -eq 0 ] || fail "Apache did not start (status $status): $(cat "$WORK/dav-apache.err")"
  DAV_LOG=$DAV_DIR/logs/access.log
}
# wait_dav_idle: returns once the tests' Apache has carried out every request
# it received, for a test that judges the server's files after killing the
# client: what reached Apache it carries out all the same (a MOVE over a file
# removes the file, then renames the source: for a moment there is no file).
# The client is gone, so each of its connections ends behind the last bytes
# it sent. Apache's side of a connection stays in the kernel's table,
# ESTABLISHED (also while it waits to be accepted) or CLOSE_WAIT (the
# client's end closed), until Apache closes it, which it does once it has
# read the connection to its end and answered each request there: with no
# such connection, no request is left. (A client's end closed with data
# unread resets the connection, which then leaves the table at once; but the
# data were the answer to its request, one at a time, so that request was
# carried out.) Fails when a connection stays open for two minutes (Apache
# ends an idle one after one minute). dav_open_connections: those
# connections, as the lines of /proc/net/tcp.
dav_open_connections() {
  local port=${DAV_URL#*://*:}
  port=$(printf '%04X' "${port%%/*}")
  awk -v port=":$port" 'substr($2, length($2) - 4) == port && ($4 == "01" || $4 == "08")' /proc/net/tcp
}
wait_dav_idle() {
  [ -r /proc/net/tcp ] || skip "the kernel's table of connections (/proc/net/tcp) cannot be read here"
  wait_until 120 eval '[ -z "$(dav_open_connections)" ]' ||
    fail "Apache still holds connections: $(dav_open_connections)"
}
# The storage test server (tests/dav/storage_server.py) on a free loopback
# port: STORE_URL, its files in $STORE/root, its JSON request log
# $STORE/log, request bodies in $STORE/bodies, faults from $STORE/control.
# Options as the server's (--auth USER:PASSWORD).
start_storage_server() {
  command -v python3 >/dev/null || skip "no python3"
  STORE=$WORK/store
  mkdir -p "$STORE/root" "$STORE/bodies"
  [[ "$_LIB_EXIT_ACTION" == *dav_cleanup ]] || trap "${_LIB_EXIT_ACTION:+$_LIB_EXIT_ACTION; }dav_cleanup" EXIT
  python3 "$SRC/tests/dav/storage_server.py" --root "$STORE/root" --log "$STORE/log" --control "$STORE/control" \
    --bodies "$STORE/bodies" --port-file "$STORE/port" "$@" >/dev/null 2>"$STORE/err" &
  STORE_PID=$!
  wait_until 120 test -s "$STORE/port" || fail "the storage server did not start: $(cat "$STORE/err")"
  STORE_URL=http://127.0.0.1:$(cat "$STORE/port")/
}
# store_writes_below MARK PATH: the requests after line MARK of the storage
# server's log that send, make or remove something at or below PATH.
store_writes_below() {
  tail -n +"$(($1 + 1))" "$STORE/log" | python3 -c '
import json, sys
for e in map(json.loads, sys.stdin):
    if e["method"] in ("PUT", "DELETE", "MKCOL", "MOVE", "COPY", "PATCH-APPLY") and \
            e["path"].startswith(sys.argv[1]):
        print(e["method"], e["path"])' "$2"
}
# ---- the Tev double (tests/tev/tev_server.py), stopped when the test exits ----
tev_cleanup() {
  local pid
  for pid in ${TEV_PIDS:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
# Starts the double over HTTPS on a free loopback port, with the server
# certificate NAME of tests/dav/test-ca.sh (default "server": 127.0.0.1;
# also "selfsigned", "wronghost", "expired"), or over plain HTTP with
# "plain". Its state folder is $WORK/${TEV_NAME:-tev} (TEV_DIR; its request
# log TEV_LOG, its scripts below TEV_DIR/script, see the server's header);
# its base URL TEV_URL and port TEV_PORT. The test CA is the CA bundle of
# the test home ($TOVRI_HOME/ca-bundle.crt; $WORK/home when the test
# unset TOVRI_HOME), and the Tev server addresses (cmd_server, wsapi_server,
# dataapi_server, ping_server) of the server last started go into the
# home's group "Config". Every server started is stopped when the test exits.
start_tev_server() {  # [CERT]
  local cert=${1:-server} tls=()
  command -v python3 >/dev/null || skip "no python3"
  command -v openssl >/dev/null || skip "no openssl"
  : "${TOVRI_HOME:=$WORK/home}"
  export TOVRI_HOME
  mkdir -p -m 0700 "$TOVRI_HOME"
  [ -s "$WORK/ca/ca.pem" ] || bash "$SRC/tests/dav/test-ca.sh" "$WORK/ca" || fail "test-ca.sh failed"
  install -m 0600 "$WORK/ca/ca.pem" "$TOVRI_HOME/ca-bundle.crt"
  [ "$cert" = plain ] || tls=(--cert "$WORK/ca/$cert.pem" --key "$WORK/ca/server.key")
  TEV_DIR=$WORK/${TEV_NAME:-tev}
  TEV_LOG=$TEV_DIR/log
  mkdir -p "$TEV_DIR/script"
  trap tev_cleanup EXIT
  python3 "$SRC/tests/tev/tev_server.py" --state "$TEV_DIR" --port-file "$TEV_DIR/port" "${tls[@]}" \
    >/dev/null 2>"$TEV_DIR/err" &
  TEV_PIDS="${TEV_PIDS:-} $!"
  wait_until 120 test -s "$TEV_DIR/port" || fail "the Tev double did not start: $(cat "$TEV_DIR/err")"
  TEV_PORT=$(cat "$TEV_DIR/port")
  TEV_URL=$([ "$cert" = plain ] && echo http || echo https)://127.0.0.1:$TEV_PORT/
  "$TT" config record "$TOVRI_HOME" Config "cmd_server=127.0.0.1:$TEV_PORT/cmd/" \
    "wsapi_server=127.0.0.1:$TEV_PORT/ws/" "dataapi_server=127.0.0.1:$TEV_PORT/data/" \
    "ping_server=127.0.0.1:$TEV_PORT/ping/" || fail "could not record the Tev addresses"
}
# Queues a push for the tether's long poll: the server message with "status"
# "0", "ping" PING and a "payload" of the pairs given (none: no payload).
# The next held poll is answered with it.
tev_push() {  # PING [KEY=VALUE]...
  mkdir -p "$TEV_DIR/push"
  local name
  name=$(date +%s%N)
  python3 - "$@" >"$TEV_DIR/push/.$name" <<'PY'
import json, sys
ping, pairs = sys.argv[1], [a.split("=", 1) for a in sys.argv[2:]]
print('status: "0"\nping: %s' % json.dumps(ping))
if pairs:
    print("payload:")
    for key, value in pairs:
        print("  %s: %s" % (key, json.dumps(value)))
PY
  mv "$TEV_DIR/push/.$name" "$TEV_DIR/push/$name"
}
# Scripts the double's answer of PATH (e.g. cmd/config/info_v3) with the
# JSON object (or list) given.
tev_script() {  # PATH JSON
  mkdir -p "$(dirname "$TEV_DIR/script/$1")"
  printf '%s\n' "$2" >"$TEV_DIR/script/$1.json"
}
# test-tool tev call ARGS...: its output in $WORK/out.N (N counts the
# calls) and the last one also in $WORK/out; a failed call fails the test.
TEV_CALLS=0
tev_call() {
  TEV_CALLS=$((TEV_CALLS + 1))
  timeout 300 "$TT" tev call "$@" >"$WORK/out.$TEV_CALLS" 2>&1 || fail "tev call $*: $(cat "$WORK/out.$TEV_CALLS")"
  cp "$WORK/out.$TEV_CALLS" "$WORK/out"
}
# The number of requests the double logged; the last one; the last one of
# the service path PATH (e.g. cmd/system/info_v2), empty when none.
tev_requests() { wc -l <"$TEV_LOG" 2>/dev/null || echo 0; }
tev_last_request() { tail -n 1 "$TEV_LOG"; }
tev_request_of() { jq -c --arg p "/$1" 'select(.path | split("?")[0] == $p)' "$TEV_LOG" 2>/dev/null | tail -n 1; }
# How many requests of PATH the double logged.
tev_count_of() {  # no log yet: no call yet
  [ -e "$TEV_LOG" ] || { echo 0; return; }
  jq -c --arg p "/$1" 'select(.path | split("?")[0] == $p)' "$TEV_LOG" 2>/dev/null | wc -l
}
# Checks that the last call's output holds the whole line LINE / lacks the
# text TEXT (NAME: what the output is of); the number of commands it
# published.
out_has() { expect --show "$WORK/out" "${2:-output} has [$1]" grep -qxF -- "$1" "$WORK/out"; }
out_lacks() { expect --show "$WORK/out" "${2:-output} lacks [$1]" ! grep -qF -- "$1" "$WORK/out"; }
tev_published() { grep -c '^published ' "$WORK/out" || true; }
# The pairs printed under the last "published NAME" line of the output FILE
# (default: the last call's), joined by blanks.
tev_pairs_of() {  # NAME [FILE]
  awk -v n="published $1" 'index($0, n " +") == 1 { on = 1; got = ""; next }
    /^(published|event|pending) / { on = 0 } on { got = got $0 " " } END { printf "%s", got }' "${2:-$WORK/out}"
}
# The check NAME: the body of the last request of PATH, read as YAML,
# equals the JSON value given (scalars compared as text, an empty one as "").
tev_body_is() {  # PATH JSON NAME [AFTER]
  # With AFTER, any of the requests of PATH after the first AFTER may be the
  # one (the daemon's own calls of PATH may come between).
  if [ $# -ge 4 ]; then
    jq -c --arg p "/$1" 'select(.path | split("?")[0] == $p) | .body' "$TEV_LOG" 2>/dev/null |
      tail -n +"$(($4 + 1))" >"$WORK/body.yaml"
  else
    tev_request_of "$1" | jq -c .body >"$WORK/body.yaml"
  fi
  printf '%s\n' "expected: $2" >"$WORK/body.show" && sed 's/^/got: /' "$WORK/body.yaml" >>"$WORK/body.show"
  expect --show "$WORK/body.show" "$3" python3 -c '
import json, sys, yaml
def norm(v):
    if isinstance(v, dict):
        return {str(k): norm(x) for k, x in v.items()}
    if isinstance(v, list):
        return [norm(x) for x in v]
    return "" if v is None else str(v)
want = norm(json.loads(sys.argv[2]))
def body(line):
    b = json.loads(line)
    return norm(yaml.safe_load(b) if isinstance(b, str) else b)
bodies = [body(line) for line in open(sys.argv[1]) if line.strip()]
sys.exit(0 if want in bodies else 1)
' "$WORK/body.yaml" "$2"
}
