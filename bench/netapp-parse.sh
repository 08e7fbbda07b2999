#!/usr/bin/env bash
# The read of a NetApp configuration file of 10,000 lines (target < 50 ms):
# test-tool netapp parse --time, the median of 11 reads after one to warm
# up. The file: 20 appliances with 4 lines each, then their sources of 6
# lines each (path, mount, user, pass, a list of exclusions, an age), with a
# comment line every 50 lines, CR LF line ends, and a task node with an
# exclusion record that every source copies.
# The real tool, measured in the same run: awk splitting the same file into
# keys and values at the first colon, timed as a whole process, its start
# included (the median of 11 runs).
# Usage: bench/netapp-parse.sh [BUILD-DIR]
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
TT=$(cd "$BUILD" && pwd)/bin/test-tool
[ -x "$TT" ] || { echo "no test-tool in $BUILD/bin" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/app/config"
cp "$(dirname "$0")"/../config/*.yaml "$WORK/app/config/"
export KAPPDIR=$WORK/app TOVRI_HOME=$WORK/home

python3 - "$WORK" <<'PY'
import sys
work, total, servers = sys.argv[1], 10000, 20
# Whole source blocks, spread over the servers in turn, with a comment line
# every 50 lines, as long as they fit; comment lines fill the rest.
out = []
def put(line):
    if len(out) % 50 == 49:
        out.append("# comment %d" % len(out))
    out.append(line)
blocks = [[] for _ in range(servers)]
budget = total - servers * 4 - total // 50 - 6
for i in range(budget // 6):
    s = i % servers
    blocks[s].append(["path: /vol/v%d/share%d" % (s, i), "mount: /mnt/filer%d/share%d" % (s, i), "user: backup",
                      "pass: Share-Pw-%d" % i, 'exclude_files: "*.tmp, *.bak; ~*"', "min_age: 30"])
for s in range(servers):
    for line in ["server: filer%d.example" % s, "user: admin", "pass: Filer-Pw-%d" % s, "sources:"]:
        put(line)
    for block in blocks[s]:
        for line in block:
            put(line)
assert len(out) <= total, len(out)
while len(out) < total:
    out.append("# padding %d" % len(out))
with open(work + "/netapp.conf", "w", newline="") as f:
    f.write("".join(l + "\r\n" for l in out))
with open(work + "/task.yaml", "w") as f:
    f.write("node_id: N1\nnode_type: tasks\ntask_type: netapp\nsystem_netapp_path: %s/netapp.conf\n"
            "child:\n  - node_id: rules\n    node_type: src_exclude\n    file: \"*.o\"\n" % work)
PY
chmod 0600 "$WORK/netapp.conf"
lines=$(wc -l <"$WORK/netapp.conf")

parse() { "$TT" netapp parse --time "$WORK/netapp.conf" "$WORK/task.yaml" 2>&1 >"$WORK/parse.out" | sed -n 's/^parse_ms=//p'; }
parse >/dev/null
grep -q '^- node_id' "$WORK/parse.out" || { echo "the file was not read: $(head -3 "$WORK/parse.out")" >&2; exit 1; }
sources=$(grep -c '^    - node_id: /vol/' "$WORK/parse.out")
for _ in $(seq 11); do parse; done | sort -n >"$WORK/times"
median=$(sed -n 6p "$WORK/times")

for _ in $(seq 11); do
  start=$(date +%s%N)
  awk -F: 'NF > 1 { key = $1; sub(/^[^:]*:/, ""); n++ } END { print n }' "$WORK/netapp.conf" >/dev/null
  echo $(( ($(date +%s%N) - start) / 1000 ))
done | sort -n >"$WORK/tool"
tool=$(sed -n 6p "$WORK/tool")
printf 'read of a NetApp file of %d lines (%d sources): %s ms median of 11 (target < 50 ms)\n' \
  "$lines" "$sources" "$median"
awk -v p="$median" -v t="$tool" 'BEGIN { printf "awk split of the same file: %.1f ms, ratio %.2f\n", t / 1000, p / (t / 1000) }'
