#!/bin/bash
# scripts/dav-apache under a pid 1 that reaps nothing (as in some
# containers), where an ended server stays in the process table as a zombie:
# stop still sees it gone (its port closed, its pid file removed) and
# returns 0 at once, and a start in the same folder starts a new server
# (none "already runs"), which stop ends the same way.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "a process namespace of its own needs root"
command -v unshare >/dev/null || skip "no unshare"
unshare --pid --fork --mount-proc true 2>/dev/null || skip "this machine allows no process namespace"
chmod 0711 "$WORK"
DIR=$WORK/apache
# Pid 1 of the namespace: python3 waits for its own child only and leaves
# every orphan it inherits (the server, once it has detached) unreaped.
init_reaping_nothing() {
  unshare --pid --fork --mount-proc python3 -c 'import subprocess, sys; sys.exit(subprocess.call(sys.argv[1:]))' "$@"
}
status=0
init_reaping_nothing bash -c '
  dav=$1 dir=$2 out=$3
  port_of() { echo "$1" | sed "s|^http://127.0.0.1:\([0-9]*\)/dav/$|\1|"; }
  serves() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
  for round in 1 2; do
    s=0
    url=$("$dav" start "$dir" 2>"$out.err") || s=$?
    [ "$s" -ne 3 ] || { echo skip >"$out"; exit 0; }
    echo "start$round=$s" >>"$out"
    [ "$s" -eq 0 ] || exit 0
    port=$(port_of "$url") pid=$(cat "$dir/run/httpd.pid")
    s=0
    "$dav" stop "$dir" 2>>"$out.err" || s=$?
    echo "stop$round=$s" >>"$out"
    serves "$port" && echo "port$round=open" >>"$out" || echo "port$round=closed" >>"$out"
    [ -e "$dir/run/httpd.pid" ] && echo "pidfile$round=kept" >>"$out" || echo "pidfile$round=gone" >>"$out"
    echo "state$round=$(sed "s/^.*) \([A-Z]\) .*$/\1/" "/proc/$pid/stat" 2>/dev/null || echo gone)" >>"$out"
  done
' sh "$SRC/scripts/dav-apache" "$DIR" "$WORK/result" || status=$?
[ "$(cat "$WORK/result" 2>/dev/null)" != skip ] || skip "$(cat "$WORK/result.err")"
expect_eq "$status" 0 "the namespace's run"
for round in 1 2; do
  result() { sed -n "s/^$1$round=//p" "$WORK/result"; }
  expect_eq "$(result start)" 0 "start $round"
  # The case under test: the ended server is a zombie in the process table.
  expect_eq "$(result state)" Z "the stopped server $round, unreaped"
  expect_eq "$(result stop)" 0 "stop $round"
  expect_eq "$(result port)" closed "the port after stop $round"
  expect_eq "$(result pidfile)" gone "the pid file after stop $round"
done
[ ! -s "$WORK/result.err" ] || sed 's/^/# dav-apache: /' "$WORK/result.err" >&2
