#!/usr/bin/env bash
# The plan of a cloud job backing up 100 VMware machines (one task node, the
# machines listed by UUID; target < 100 ms): test-tool plan --time, the
# median of 11 builds after one to warm up. 100 machines give the group
# with five tasks each and one "Change Tracking" upload (502 definitions,
# and the job's clean-up).
# The real tool, measured in the same run: python3-yaml reading the same job
# file (the load alone, timed inside the interpreter, median of 11).
# Usage: bench/vmware-plan.sh [BUILD-DIR]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
TT=$(cd "$BUILD" && pwd)/bin/test-tool
[ -x "$TT" ] || { echo "no test-tool in $BUILD/bin" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/app/config" "$WORK/home"
cp "$(dirname "$0")"/../config/*.yaml "$WORK/app/config/"
export KAPPDIR=$WORK/app TOVRI_HOME=$WORK/home

python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
lines = ["- node_id: VJ", "  node_type: job", "  type: sync", "  host: dav.example", "  user: ann",
         "  pass: pw", "  dst_prefix: /vault", "  child:",
         "    - node_id: V1", "      node_type: tasks", '      order: "1"', "      task_type: vmware_sync",
         "      host: dav.example", "      cache_location: %s/cache" % work, "      child:",
         "        - node_id: vm", "          node_type: vmware_sync", "          vspherehost: vcsrv",
         "          vsphereuname: admin", '          vsphereupass: "Vs@:/ %+pw"', "          vm_uuid:"]
lines += ["            - 4211%04d-aaaa-bbbb-cccc-dddddddddddd" % i for i in range(100)]
open(work + "/job.yaml", "w").write("\n".join(lines) + "\n")
PY

plan() {
  "$TT" plan --time --stamp 1700000000 --set mode=sync --set sync_logs=false --set JavaHome=/opt/java \
    --set VMwareLibraries=/sdk "$WORK/job.yaml"
}
plan >"$WORK/plan.out"
definitions=$(grep -c $'^[0-9]*\t' "$WORK/plan.out")
snapshots=$(grep -c $'\tSnapshot 4211' "$WORK/plan.out")
for _ in $(seq 11); do plan | sed -n 's/^plan_ms=//p'; done | sort -n >"$WORK/times"
median=$(sed -n 6p "$WORK/times")

tool=$(python3 - "$WORK/job.yaml" <<'PY'
import sys, time, yaml
text = open(sys.argv[1]).read()
times = []
for _ in range(11):
    start = time.perf_counter()
    yaml.safe_load(text)
    times.append((time.perf_counter() - start) * 1000)
print("%.3f" % sorted(times)[5])
PY
)
printf 'plan of a backup of 100 VMware machines: %s ms median of 11 (target < 100 ms); ' "$median"
printf '%d definitions (%d snapshots)\n' "$definitions" "$snapshots"
awk -v p="$median" -v t="$tool" 'BEGIN { printf "python3-yaml load of the job file: %.3f ms, ratio %.2f\n", t, p / t }'
