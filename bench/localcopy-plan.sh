#!/usr/bin/env bash
# The plan of a sync job of 50 sources, each with a local copy, against a
# cache table of 200 entries and 25 pending cache-removal requests in the
# test home's "NextJob" (target < 50 ms): test-tool plan --time, the median
# of 11 builds after one to warm up. Of the table, 50 entries are the
# sources' caches at an old place (50 moves), 20 are caches of a second
# configured job (kept) and 130 are used by no task (130 removals).
# The real tool, measured in the same run: mkdir -p of the 50 local copies'
# in-progress folders in one process, as their prepare tasks make them.
# Usage: bench/localcopy-plan.sh [BUILD-DIR]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
TT=$(cd "$BUILD" && pwd)/bin/test-tool
[ -x "$TT" ] || { echo "no test-tool in $BUILD/bin" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/app/config" "$WORK/home" "$WORK/Backup"
cp "$(dirname "$0")"/../config/*.yaml "$WORK/app/config/"
export KAPPDIR=$WORK/app TOVRI_HOME=$WORK/home

python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
lines = ["- node_id: J50", "  node_type: job", "  type: sync", "  host: dav.example", "  user: ann",
         "  pass: pw", "  dst_prefix: /vault", "  child:"]
for i in range(50):
    lines += ["    - node_id: s%d" % i, "      node_type: tasks", '      order: "%d"' % i,
              "      path: /data/source%d" % i, "      task_type: datasource", "      deletion_policy: delete",
              "      host: vault%d.dav.example" % (i % 4), "      cache_location: %s/cache/new" % work,
              "      child:", "        - node_id: copy", "          node_type: localcopy",
              '          enabled: "1"', "          dst_path_prefix: %s/Backup" % work]
lines += ["- node_id: J2", "  node_type: job", "  type: sync", "  child:"]
for i in range(20):
    lines += ["    - node_id: o%d" % i, "      node_type: tasks", "      path: /other/%d" % i,
              "      task_type: datasource", "      host: vault0"]
open(work + "/job.yaml", "w").write("\n".join(lines) + "\n")
table = []
for i in range(50):
    table.append("id=datasource#/data/source%d#vault%d|path=%s/cache/old/TovriHarbor/cache|source=/data/source%d"
                 % (i, i % 4, work, i))
for i in range(20):
    table.append("id=datasource#/other/%d#vault0|path=%s/cache/old/TovriHarbor/cache|source=/other/%d" % (i, work, i))
for i in range(130):
    table.append("id=datasource#/gone/%d#vault1|path=%s/cache/old/TovriHarbor/cache|source=/gone/%d" % (i, work, i))
requests = ["s%d:cloud:local:manifest" % i for i in range(0, 50, 2)]
with open(work + "/home/NextJob.yaml", "w") as out:
    out.write("cache_removal:\n" + "".join('  - "%s"\n' % r for r in requests))
    out.write("cache_maintenance_2:\n" + "".join('  - "%s"\n' % t for t in table))
PY

plan() { "$TT" plan --time --stamp 1700000000 --set mode=sync --set system_name=studio-7 "$WORK/job.yaml"; }
plan >"$WORK/plan.out"
definitions=$(grep -c $'^[0-9]*\t' "$WORK/plan.out")
moves=$(grep -c $'\tmove_cache_' "$WORK/plan.out")
removals=$(grep -c $'\tremove_cache_' "$WORK/plan.out")
for _ in $(seq 11); do plan | sed -n 's/^plan_ms=//p'; done | sort -n >"$WORK/times"
median=$(sed -n 6p "$WORK/times")

folders=()
for i in $(seq 0 49); do folders+=("$WORK/mkdir/SYNC_LOCAL/studio-7/studio-7_datasource_InProgress$i"); done
start=$(date +%s%N)
mkdir -p "${folders[@]}"
tool=$(( ($(date +%s%N) - start) / 1000 ))
printf 'plan of 50 sources with local copies, 200 cache entries: %s ms median of 11 (target < 50 ms); ' "$median"
printf '%d definitions (%d moves, %d removals)\n' "$definitions" "$moves" "$removals"
awk -v p="$median" -v t="$tool" 'BEGIN { printf "mkdir -p of the 50 in-progress folders: %.1f ms, ratio %.2f\n", t / 1000, p / (t / 1000) }'
