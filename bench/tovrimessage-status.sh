#!/usr/bin/env bash
# "tovrimessage -g s" against a running daemon with 100 jobs loaded: the wall
# time of the whole client run (start, reply queue, request, the daemon's job
# summary, output, teardown), median of RUNS runs (target < 200 ms), against
# the same client printing its usage (a start without queues) in the same
# run. A foreground TovriHarbor in a temporary home whose stored 100 jobs
# come into use; its engine is the job manager tests' double. Figures only.
#
#   bench/tovrimessage-status.sh [RUNS]
# Needs the built tree (build/bin) and no other daemon of this system on the
# machine; where a private mount namespace can be had it runs with its own
# /dev/shm.
set -euo pipefail
if [ -z "${STATUS_BENCH_PRIVATE_SHM:-}" ] && unshare -m true 2>/dev/null; then
  exec unshare -m env STATUS_BENCH_PRIVATE_SHM=1 bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
RUNS=${1:-11}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=$SRC/build/bin
TT=$BIN/test-tool
export BIN SRC TT
[ -x "$BIN/TovriHarbor" ] && [ -x "$BIN/tovrimessage" ] && [ -x "$TT" ] || { echo "build the tree first" >&2; exit 1; }
. "$SRC/tests/shell/lib.sh"
. "$SRC/tests/shell/jobmanager/home.sh"

need_no_daemon
job_home $'starttime: "03:17"\ninterval: "0"'
# 99 more jobs like J1, each with its own copy folder.
python3 - "$TOVRI_HOME" "$WORK" <<'PY'
import sys, yaml
home, work = sys.argv[1], sys.argv[2]
path = home + "/Config_job.yaml"
jobs = yaml.safe_load(open(path))
base = jobs[0]
for n in range(2, 101):
    job = yaml.safe_load(yaml.safe_dump(base))
    job["node_id"] = "J%d" % n
    job["name"] = "Sample %d" % n
    job["child"][0]["node_id"] = "docs%d" % n
    job["child"][0]["dst_path"] = "%s/slave%d" % (work, n)
    jobs.append(job)
yaml.safe_dump(jobs, open(path, "w"))
config = open(home + "/Config.yaml").read().replace("  - J1\n", "".join("  - J%d\n" % n for n in range(1, 101)))
open(home + "/Config.yaml", "w").write(config)
PY
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
start_daemon

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ns() { date +%s%N; }

declare -a status usage
for ((run = 0; run < RUNS; run++)); do
  t0=$(now_ns)
  "$BIN/tovrimessage" -w 5 -g s >"$WORK/out" 2>&1 || fail "run $((run + 1)): $(cat "$WORK/out")"
  status+=("$(echo "($(now_ns) - $t0) / 1000000" | bc -l)")
  t0=$(now_ns)
  "$BIN/tovrimessage" --help >/dev/null
  usage+=("$(echo "($(now_ns) - $t0) / 1000000" | bc -l)")
done
stop_daemon

s=$(median "${status[@]}")
u=$(median "${usage[@]}")
printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'tovrimessage -g s, 100 jobs: median %.1f ms (target < 200); runs:' "$s"
printf ' %.1f' "${status[@]}"
echo
printf 'tovrimessage --help:         median %.1f ms, ratio %.1f\n' "$u" "$(echo "$s / $u" | bc -l)"
echo "last answer: $(head -n 3 "$WORK/out" | tr '\n' '|')"
