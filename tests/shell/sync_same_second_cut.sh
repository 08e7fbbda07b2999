#!/bin/bash
# A replacement whose master lies in a second that is not over is not left
# with the master's time on the slave by a run cut short after the move:
# the master's time is given only once the run has looked at the master
# again, so that the next run compares the file again.  Here the master's
# second is an hour ahead of this computer's clock (a writer whose clock is
# ahead), so it is not over before the test's time limit however slow the
# machine: a run cut short after it moved the new version into place, then
# the master written again at the same size in the same second, and the next
# clean run must make the backup equal.  To a stock Apache mod_dav behind a
# proxy that refuses the PROPPATCH of the file's own name
# (tests/dav/fault_proxy.py, refuse; a run that needs none may end well),
# to the storage test server refusing it itself (where the temporary's
# upload carries its attributes, and they must be the earlier time), and in
# a local folder whose run is held right after the move (strace) and
# killed there; in runs that trust the manifest and in runs that list the
# backup.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup big
export KAPPDIR=$BIN
SIZE=$((2 << 20))
AHEAD=$(($(date +%s) + 3600))
start_fault_proxy

# version MASTER TIME: new bytes of the same size (a temporary's road: more
# than 1 MiB) with the modification time TIME
version() {
  head -c "$SIZE" /dev/urandom >"$1"
  touch -d "@$2" "$1"
}
# backup COPY: the name of the backup's file COPY (a URL: fetched from the
# server into a file of that name)
backup() {
  case $1 in
    http://*)
      curl -sS -o "$WORK/fetched" "$1" || true
      echo "$WORK/fetched"
      ;;
    *) echo "$1" ;;
  esac
}
# first NAME MASTER COPY: the master's first version, copied by a first run
# (COPY as backup's)
first() {
  version "$2" 1600000000
  engine "$1: first"
  expect_eq "$rc" 0 "$1: the first run: $(tail -3 "out.$1: first")"
  expect "$1: the first run copies the file" cmp -s "$(backup "$3")" "$2"
}
# rerun NAME MASTER COPY: the master written again at the same size in the
# second of the version the cut run moved into place, then a clean run
rerun() {
  version "$2" "$AHEAD.600000000"
  engine "$1: rerun"
  expect_eq "$rc" 0 "$1: the clean rerun: $(tail -3 "out.$1: rerun")"
  expect --show "out.$1: rerun" "$1: the clean rerun makes the backup equal" cmp -s "$(backup "$3")" "$2"
}
# refused NAME MASTER STORED CONTROL FAULT: the master written again in a
# second ahead, then a run with the server's fault FAULT (written to
# CONTROL, removed after the run); STORED is the server's file on its disk
refused() {
  version "$2" "$AHEAD.100000000"
  echo "$5" >"$4"
  engine "$1: refused"
  rm -f "$4"
  # Where the temporary carries the earlier time there is no PROPPATCH of
  # the name to refuse, and the run may end well.
  expect "$1: the run with the refusal ends 0 or 12 (it ended $rc): $(tail -3 "out.$1: refused")" \
    test "$rc" -eq 0 -o "$rc" -eq 12
  expect "$1: the new version was moved into place" cmp "$2" "$3"
}

# ---- Apache: the PROPPATCH of the file's own name refused
for mode in manifest listing; do
  mkdir -p "$mode/m"
  RUN=(--master "$mode/m" --slave "$SLAVE$mode/" --cache_path "$WORK/cache.apache.$mode" --disable_retry_delay)
  [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
  name="apache, $mode"
  first "$name" "$mode/m/big" "${DAV_URL}$mode/big"

  refused "$name" "$mode/m/big" "$STORED/$mode/big" "$PROXY/control" \
    '{"faults": [{"method": "PROPPATCH", "path": "/dav/'"$mode"'/big", "exact": true, "action": "refuse"}]}'

  rerun "$name" "$mode/m/big" "${DAV_URL}$mode/big"
done

# ---- the storage test server: the PROPPATCH of the file's own name refused
start_storage_server
# The temporary's times as its uploads gave them ("Properties": FileMTime).
uploaded_times() {
  python3 - "$STORE/log" "$1" <<'PY'
import json, re, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["method"] in ("PUT", "MODIFY", "PATCH-APPLY", "PROPPATCH") and ".krand." in e["path"] and \
            e["path"].startswith(sys.argv[2]):
        for t in re.findall(r"<Y:FileMTime>(\d+)</Y:FileMTime>", e.get("headers", {}).get("Properties", "")):
            print(t)
PY
}
for mode in manifest listing; do
  mkdir -p "store.$mode/m"
  RUN=(--master "store.$mode/m" --slave "${STORE_URL}$mode/" --cache_path "$WORK/cache.store.$mode"
    --disable_retry_delay)
  [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
  name="storage, $mode"
  first "$name" "store.$mode/m/big" "${STORE_URL}$mode/big"

  : >"$STORE/log"
  refused "$name" "store.$mode/m/big" "$STORE/root/$mode/big" "$STORE/control" \
    '{"faults": [{"method": "PROPPATCH", "path": "/'"$mode"'/big", "action": "status", "status": 403}]}'
  expect_eq "$(uploaded_times "/$mode/" | sort -u)" "$((AHEAD - 1))" \
    "$name: the temporary went up with the time one second before the master's"

  rerun "$name" "store.$mode/m/big" "${STORE_URL}$mode/big"
done

# ---- a local folder: the run killed right after the move
need_strace
strace -qq -o /dev/null -e trace=getpid -e inject=getpid:delay_exit=1 true 2>/dev/null ||
  skip "this strace cannot delay a system call (inject=...:delay_exit)"
# held DIR PID: whether the run PID moved DIR's new version into place and
# is still held there; held_or_ended DIR PID: or whether it ended
held() { [ ! -e "$1/s/$TEMP" ] && cmp -s "$1/m/big" "$1/s/big" && kill -0 "$2" 2>/dev/null; }
held_or_ended() { held "$@" || ! kill -0 "$2" 2>/dev/null; }
for mode in manifest listing; do
  dir=$WORK/local.$mode
  mkdir -p "$dir/m"
  RUN=(--master "$dir/m" --slave "$dir/s" --cache_path "$dir/cache")
  [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
  name="local, $mode"
  first "$name" "$dir/m/big" "$dir/s/big"

  # Every rename in the slave's folder is held on its way back (the move
  # over the file's name is one), long enough for the watch below to see
  # it on a loaded machine; the run is then killed where it is held.
  version "$dir/m/big" "$AHEAD.100000000"
  strace -f -qq -o "$dir/trace" -P "$dir/s" -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:delay_exit=60000000 \
    "$SYNC" --disable_ipc "${RUN[@]}" >"out.$name: cut" 2>&1 &
  tracer=$!
  wait_until 120 eval '[ -n "$(ps -o pid= --ppid "$tracer")" ]' || fail "$name: the traced run did not start"
  pid=$(ps -o pid= --ppid "$tracer" | tr -d ' ')
  cut=0
  if wait_until 120 held_or_ended "$dir" "$pid" && held "$dir" "$pid"; then
    kill -KILL "$pid" 2>/dev/null && cut=1
  fi
  # strace keeps a killed run held to the hold's end: it is ended too, and
  # the run, let go with its kill pending, ends without running on.
  kill -KILL "$pid" 2>/dev/null || true
  kill -KILL "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  expect --show "out.$name: cut" "$name: the run is killed right after the move of the new version" \
    test "$cut" -eq 1
  expect --show "$dir/trace" "$name: the move was held" grep -q "big\".* (DELAYED)" "$dir/trace"

  rerun "$name" "$dir/m/big" "$dir/s/big"
done
echo done
