# Shared set-up of the tests of a changed file's replacement
# (sync_replace*.sh, sync_temporary_names.sh, sync_same_second_*.sh, and those of a disk that
# fills; sourced after lib.sh): the engine SYNC, a test home ($TOVRI_HOME), the working folder $WORK, and TEMP,
# the name of the temporary that a replacement of the file NAME writes.
#   replace_setup NAME
# engine NAME [ARGS...]: one run of the engine (without the daemon link) with
# the test's RUN words (none unless it sets them) and ARGS, started through
# the TRACER words (none unless it sets them, as a run watched by strace) and
# ended after ENGINE_LIMIT seconds (600 unless it sets another); its output
# in out.NAME and its status in rc.
replace_setup() {  # NAME
  SYNC=$BIN/TovriHarbor_Sync
  export TOVRI_HOME=$WORK/home
  mkdir -p "$TOVRI_HOME"
  cd "$WORK"
  TEMP=$("$TT" utils replacement-name "$1")
  [ -n "$TEMP" ] || fail "no temporary name"
}
RUN=()
TRACER=()
ENGINE_LIMIT=600
engine() {
  local name=$1
  shift
  set +e
  timeout "$ENGINE_LIMIT" "${TRACER[@]}" "$SYNC" --disable_ipc "${RUN[@]}" "$@" >"out.$name" 2>&1
  rc=$?
  set -e
}
# new_version: m/big gets MIB MiB (8 unless the test sets MIB) of new data
# and a time of its own, one second on from the last (VERSION counts them):
# sizes and times tell a changed file, and two versions within one second
# would look alike.
VERSION=0
new_version() {
  VERSION=$((VERSION + 1))
  head -c $((${MIB:-8} << 20)) /dev/urandom >m/big
  touch -d "@$((1600000000 + VERSION))" m/big
}
# small_tmpfs DIR SIZE: a tmpfs of SIZE (mount's size=) at DIR, made when
# missing, for a disk that fills; unmounted at the test's end (the test's
# own exit action, set with trap, must do it when it sets one). Skips where
# none can be mounted.
small_tmpfs() {
  mkdir -p "$1"
  mount -t tmpfs -o size="$2" tmpfs "$1" 2>"$WORK/mount.err" || skip "cannot mount a small tmpfs ($(cat "$WORK/mount.err"))"
  trap "umount -l '$1' 2>/dev/null || true" EXIT
}
# start_fault_proxy [ARGS...]: the tests' Apache (start_dav_apache ARGS)
# behind the fault proxy (tests/dav/fault_proxy.py), stopped at the test's
# end: STORED is Apache's folder of files, PROXY the proxy's folder (its
# log, and its control file that sets its faults), SLAVE its WebDAV URL.
start_fault_proxy() {
  start_dav_apache "$@"
  STORED=$DAV_DIR/data
  proxy_in_front "${DAV_URL%/dav/}" dav/
}
# proxy_fault METHOD ACTION: the proxy answers each METHOD below PREFIX (a
# path on the server, set by the test) with ACTION and 507
proxy_fault() {
  printf '{"faults": [{"method": "%s", "path": "%s", "action": "%s", "status": 507}]}\n' "$1" "$PREFIX" "$2" \
    >"$PROXY/control"
}
# proxy_in_front UPSTREAM PATH: the fault proxy in front of the WebDAV
# server at UPSTREAM (http://HOST:PORT), stopped at the test's end (and by
# the next call, which starts another): PROXY and SLAVE as above, SLAVE
# naming PATH on the server.
proxy_in_front() {
  if [ -n "${PROXY_PID:-}" ]; then
    kill "$PROXY_PID" 2>/dev/null || true
    wait "$PROXY_PID" 2>/dev/null || true
  fi
  PROXY=$WORK/proxy
  rm -rf "$PROXY"
  mkdir -p "$PROXY"
  python3 "$SRC/tests/dav/fault_proxy.py" --upstream "$1" --log "$PROXY/log" \
    --control "$PROXY/control" --port-file "$PROXY/port" >/dev/null 2>"$PROXY/err" &
  PROXY_PID=$!
  trap 'kill "$PROXY_PID" 2>/dev/null || true; dav_cleanup' EXIT
  wait_until 120 test -s "$PROXY/port" || fail "the proxy did not start: $(cat "$PROXY/err")"
  SLAVE=http://127.0.0.1:$(cat "$PROXY/port")/$2
}
# unnamed_files_here DIR: whether the file system of DIR makes files without
# a name (O_TMPFILE) that a process may name (through /proc/self/fd), as a
# local slave's small new files are written; need_unnamed_files DIR skips
# unless it does.
unnamed_files_here() {
  [ -d /proc/self/fd ] &&
    python3 -c 'import os, sys; os.close(os.open(sys.argv[1], os.O_TMPFILE | os.O_RDWR, 0o600))' "$1" 2>/dev/null
}
need_unnamed_files() {
  unnamed_files_here "$1" || skip "the file system of $1 makes no files without a name (O_TMPFILE), or /proc is missing"
}
# Skips unless strace is installed and can trace processes here.
need_strace() {
  command -v strace >/dev/null || skip "strace is not installed"
  strace -f -qq -o /dev/null true 2>/dev/null || skip "strace cannot trace processes here"
}
# The size of FILE in bytes, 0 when it is missing.
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# The replacements' temporaries below DIR, one a line, sorted; not Apache's
# own records (.DAV), where a full disk leaves what it began for one.
stray() { find "$1" -name .DAV -prune -o -name '*.krand.*' -print | sort; }
