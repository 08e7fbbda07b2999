#!/usr/bin/env bash
# The manifest at a million files, figures only:
#   - manifest write and read rates for 1,000,000 records (bench_manifest);
#   - a first run over a tree of FILES empty files (FILES/1000 folders) with
#     --manifest_mode input_output, then an unchanged rerun against it with
#     --manifest_read_ahead_threshold 50000: wall seconds and peak RSS
#     (/usr/bin/time -f %M, KiB) of each, and rsync -aH's no-change pass
#     over the same two trees in the same run.
# Empty files keep the tree to inodes (about 2 x FILES of them, checked
# first); it may take several minutes. Everything is made under WORKDIR
# (default build/bench-1m) and removed at the end.
#
# ENGINE (default build/bin/TovriHarbor_Sync) names the engine measured;
# BASELINE, when set, names a second engine: after the figures above, one more
# rerun by ENGINE and one by BASELINE over the same state (two builds
# compared in one sitting).
#
#   bench/manifest-1m.sh [WORKDIR] [FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
ENGINE=${ENGINE:-$PWD/build/bin/TovriHarbor_Sync}
BASELINE=${BASELINE:-}
RATES=$PWD/build/bin/bench_manifest
WORK=${1:-build/bench-1m}
FILES=${2:-1000000}
[ -x "$ENGINE" ] || { echo "build TovriHarbor_Sync first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
trap 'rm -rf "$WORK"' EXIT

# room for master and copy: inodes, and a little space for folders and manifests
need_inodes=$((2 * FILES + 2 * FILES / 1000 + 1000))
free_inodes=$(df --output=iavail "$WORK" | tail -1 | tr -d ' ')
free_kib=$(df --output=avail -k "$WORK" | tail -1 | tr -d ' ')
need_kib=$((FILES / 1000 * 2 * 4 * 4 + FILES / 2 + 65536))
if [ "$free_inodes" -lt "$need_inodes" ] || [ "$free_kib" -lt "$need_kib" ]; then
  echo "not enough room under $WORK: $free_inodes inodes and $free_kib KiB free," \
    "$need_inodes inodes and $need_kib KiB needed" >&2
  exit 1
fi

if [ -x "$RATES" ]; then "$RATES"; else echo "(bench_manifest not built: no record rates)"; fi

python3 - "$WORK/master" "$FILES" <<'EOF'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
stamp = 1500000000
for d in range((files + 999) // 1000):
    folder = os.path.join(root, "d%04d" % d)
    os.makedirs(folder)
    for i in range(d * 1000, min(files, (d + 1) * 1000)):
        path = os.path.join(folder, "f%07d" % i)
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))
        os.utime(path, (stamp + i, stamp + i))
EOF

export TOVRI_HOME=$WORK/home
engine() {
  /usr/bin/time -o "$WORK/time" -f "%e %M" "$ENGINE" --disable_ipc --no_fsync --master "$WORK/master" \
    --slave "$WORK/copy" --cache_path "$WORK/cache" --manifest_mode input_output "$@" >"$WORK/log" 2>&1 ||
    { tail -5 "$WORK/log" >&2; exit 1; }
  tail -1 "$WORK/time"
}
rsync_seconds() {
  local start end
  start=$(date +%s.%N)
  rsync -aH "$WORK/master/" "$WORK/$1/"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

read -r first first_rss < <(engine)
manifest=$(ls "$WORK"/cache/manifest/*_current.txt)
records=$(($(wc -l <"$manifest") - 2))
read -r again again_rss < <(engine --manifest_read_ahead_threshold 50000)
grep -q "Sync complete" "$WORK/log" || { tail -5 "$WORK/log" >&2; exit 1; }
rsync -aH "$WORK/master/" "$WORK/rcopy/"
rs=$(rsync_seconds rcopy)
if [ -n "$BASELINE" ]; then
  # both engines once more over the same state, one after the other
  read -r again2 again2_rss < <(engine --manifest_read_ahead_threshold 50000)
  measured=$ENGINE
  ENGINE=$BASELINE
  read -r base base_rss < <(engine --manifest_read_ahead_threshold 50000)
  ENGINE=$measured
fi

echo "tree: $FILES empty files in $(((FILES + 999) / 1000)) folders; manifest $records records, $(stat -c %s "$manifest") bytes"
printf '%-44s %8.2f s  peak RSS %8d KiB\n' "first run (manifest written)" "$first" "$first_rss"
printf '%-44s %8.2f s  peak RSS %8d KiB\n' "no-change rerun (read-ahead threshold 50000)" "$again" "$again_rss"
if [ -n "$BASELINE" ]; then
  printf '%-44s %8.2f s  peak RSS %8d KiB\n' "the next rerun" "$again2" "$again2_rss"
  printf '%-44s %8.2f s  peak RSS %8d KiB\n' "the next rerun by BASELINE" "$base" "$base_rss"
  echo "BASELINE: $BASELINE"
fi
printf '%-44s %8.2f s  ratio %.2f\n' "rsync -aH no-change pass" "$rs" "$(echo "$again / $rs" | bc -l)"
echo "load: $(uptime | sed 's/.*load average/load average/')"
