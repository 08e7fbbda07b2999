#!/usr/bin/env bash
# The helper-output handlers on a long report: the Hyper-V snapshot handler
# ("hvsnap", a report of disks in volume mode: 4 lines a disk, every disk
# turned into overrides at quiesce) and the VMware server listing handler
# ("vmserver", 7 lines a machine, sent in batches of 10) read a report that
# `cat` writes, through test-tool kpawn, once with LINES lines and once with
# ten times as many, each with the debug levels off and with level v on (the
# daemon's default: every line then also becomes a debug line, built and
# dispatched, though no log module writes it here). Prints per run the lines
# per second (from the handler's activation to the return of its quiescing,
# which has delivered everything: test-tool kpawn --count-only) and the
# process's peak RSS (/usr/bin/time -f %M), and as the real tool's reference
# the lines per second of `cat REPORT | wc -l` on the same report, and the
# ratio. Goals: 200,000 lines/s or more; vmserver's peak RSS under 40 MB and
# flat in the report's length (large/small within 1.2).
#
#   bench/kpawn-handlers.sh [WORKDIR] [LINES]
# WORKDIR (default build/bench-kpawn-handlers) holds the reports; LINES
# defaults to 100000.
set -euo pipefail
cd "$(dirname "$0")/.."
TT=$PWD/build/bin/test-tool
WORK=${1:-build/bench-kpawn-handlers}
LINES=${2:-100000}
[ -x "$TT" ] || { echo "build test-tool first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

# report HANDLER LINES FILE
report() {
  python3 - "$1" "$2" >"$3" <<'PY'
import sys
kind, lines = sys.argv[1], int(sys.argv[2])
out = []
if kind == "hvsnap":
    out += ["Echo:", "  diskmode=volume", "VM:", "  uuid=4211a3bc-0d2e-4f51-9a6b-1c2d3e4f5a6b", "  name=bench vm"]
    n = 0
    while len(out) < lines:
        out += ["Disk:", f"  path=C:\\Hyper-V\\bench\\Virtual Hard Disks\\disk{n:06d}.vhdx",
                f"  volume=\\\\?\\Volume{{{n:08x}-0000-0000-0000-000000000000}}", f"    drivepath=F:\\mnt\\{n:06d}\\"]
        n += 1
else:
    out += ["Server Properties:", "  API version=7.0.3", "Virtual Machines:"]
    n = 0
    while len(out) < lines - 20:
        out += [f"uuid=4211a3bc-0d2e-4f51-9a6b-{n:012d}", f"  name=bench-vm-{n:06d}", "  config.firmware=efi",
                "  centername=datacenter-1", f"  hostname=esx{n % 16:02d}.example", "  poolname=Resources",
                f"  storename=datastore{n % 8}"]
        n += 1
    out += ["Datastores:"] + [f"  name=datastore{i}" for i in range(8)]
print("\n".join(out[:lines]))
PY
}

# run HANDLER DEBUG FILE: "SECONDS RSS_KiB"
run() {
  /usr/bin/time -o "$WORK/time" -f "%M" "$TT" kpawn --count-only --debug "$2" --handler "$1" -- cat "$3" \
    >"$WORK/out" 2>&1
  grep -q '^QUIESCED' "$WORK/out" || { echo "test-tool kpawn failed: $(tail -3 "$WORK/out")" >&2; exit 1; }
  echo "$(sed -n 's/^lines=.* seconds=//p' "$WORK/out") $(tail -1 "$WORK/time")"
}

load_before=$(cut -d' ' -f1 /proc/loadavg)
declare -A rss
for handler in hvsnap vmserver; do
  for size in "$LINES" "$((LINES * 10))"; do
    file=$WORK/$handler-$size.txt
    [ -s "$file" ] || report "$handler" "$size" "$file"
    start=$(date +%s.%N)
    cat "$file" | wc -l >/dev/null
    wc_secs=$(echo "$(date +%s.%N) - $start" | bc -l)
    for debug in off v; do
      read -r secs kib < <(run "$handler" "$debug" "$file")
      rss[$handler.$debug.$size]=$kib
      printf '%-8s %8d lines  debug %-3s %9.0f lines/s  peak RSS %7d KiB   cat|wc %10.0f lines/s  ratio %.3f\n' \
        "$handler" "$size" "$debug" "$(echo "$size / $secs" | bc -l)" "$kib" "$(echo "$size / $wc_secs" | bc -l)" \
        "$(echo "$wc_secs / $secs" | bc -l)"
    done
  done
  for debug in off v; do
    printf '%-8s debug %-3s large/small peak RSS %.2f\n' "$handler" "$debug" \
      "$(echo "${rss[$handler.$debug.$((LINES * 10))]} / ${rss[$handler.$debug.$LINES]}" | bc -l)"
  done
done
echo "goals: 200000 lines/s or more; vmserver peak RSS under 40960 KiB, large/small within 1.20"
echo "load average (1 min) before $load_before, after $(cut -d' ' -f1 /proc/loadavg); $(nproc) cores"
