#!/usr/bin/env bash
# The daemon's start to its first configuration call: a foreground
# TovriHarbor in a temporary home that has an identity and greets at once
# ("syshello_delay" "0-0"), started RUNS times against the Tev double; the
# time from the start to the double's log of config/info_v3 (target < 1 s,
# the start counted from the program's launch, so "Startup" is within it),
# against curl making the same call to the double in the same run. Medians;
# figures only.
#
#   bench/sysconfig-hello.sh [RUNS]
# Needs the built tree (build/bin); where a private mount namespace can be
# had it runs with its own /dev/shm, so that other processes' queues are not
# in the way.
set -euo pipefail
if [ -z "${SYSCONFIG_BENCH_PRIVATE_SHM:-}" ] && unshare -m true 2>/dev/null; then
  exec unshare -m env SYSCONFIG_BENCH_PRIVATE_SHM=1 bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
RUNS=${1:-5}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=$SRC/build/bin
TT=$BIN/test-tool
export BIN SRC TT
[ -x "$BIN/TovriHarbor" ] && [ -x "$TT" ] || { echo "build the tree first" >&2; exit 1; }
. "$SRC/tests/shell/lib.sh"
# lib.sh's failures and skips end the bench with their message.

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
touch "$TEV_LOG"
KEY='k+bench/key='
home_identity S1 "$KEY"
PID=
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
last_config_call() { jq -r 'select(.path | startswith("/cmd/config/info_v3")) | .time' "$TEV_LOG" | tail -n 1; }

declare -a daemon curl
for ((run = 0; run < RUNS; run++)); do
  before=$(tev_count_of cmd/config/info_v3)
  t0=$(date +%s.%N)
  "$BIN/TovriHarbor" -d >"$WORK/daemon.out" 2>&1 &
  PID=$!
  wait_until 30 eval '[ "$(tev_count_of cmd/config/info_v3)" -gt '"$before"' ]' ||
    fail "run $((run + 1)): no config/info_v3 within 30 s: $(cat "$WORK/daemon.out")"
  daemon+=("$(echo "($(last_config_call) - $t0) * 1000" | bc -l)")
  kill -TERM "$PID"
  wait "$PID" || true
  PID=
done
ESCAPED=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$KEY")
for ((run = 0; run < RUNS; run++)); do
  t0=$(date +%s.%N)
  curl -s -o /dev/null --cacert "$TOVRI_HOME/ca-bundle.crt" -H 'Content-Type: text/plain' --data-binary ' ' \
    "${TEV_URL}cmd/config/info_v3?system_id=S1&auth_key=$ESCAPED"
  curl+=("$(echo "($(last_config_call) - $t0) * 1000" | bc -l)")
done

d=$(median "${daemon[@]}")
c=$(median "${curl[@]}")
printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'daemon start to the first config/info_v3: median %.0f ms (target < 1000); runs:' "$d"
printf ' %.0f' "${daemon[@]}"
echo
printf 'curl making the same call:               median %.1f ms, ratio %.1f\n' "$c" "$(echo "$d / $c" | bc -l)"
