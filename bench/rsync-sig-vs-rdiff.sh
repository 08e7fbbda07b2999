#!/usr/bin/env bash
# The block signature of one file through `test-tool rsync sig` (the chunk
# processor fed in pieces, as a whole program: start, read, sign, write)
# against `rdiff signature` with the same parameters, figures only:
#
#   bench/rsync-sig-vs-rdiff.sh [MIB] [BLOCK] [STRONG]
#
# Defaults: a 64 MiB file of pseudo-random bytes, 4096-byte blocks, 8-byte
# BLAKE2 strong sums (rdiff -H blake2 -R rollsum).  The file is read once
# first, so both programs read it from the page cache.  The two alternate,
# the one that goes first swapped every round; each figure is the median of
# ROUNDS runs (default 5; every run's time is printed beside it).  The last
# line is the cmp of both signatures: they must be the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
TT=${TT:-$PWD/build/bin/test-tool}
MIB=${1:-64}
BLOCK=${2:-4096}
STRONG=${3:-8}
ROUNDS=${ROUNDS:-5}
[ -x "$TT" ] || { echo "build test-tool first" >&2; exit 1; }
command -v rdiff >/dev/null || { echo "rdiff is not installed" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
. bench/timing.sh

python3 - "$WORK/basis" "$MIB" <<'EOF'
import random, sys
r = random.Random(80)
with open(sys.argv[1], "wb") as f:
    for _ in range(int(sys.argv[2])):
        f.write(r.randbytes(1 << 20))
EOF
cat "$WORK/basis" >/dev/null

ours() { "$TT" rsync sig -b "$BLOCK" -S "$STRONG" "$WORK/basis" "$WORK/sig.ours"; }
theirs() { rdiff -f -H blake2 -R rollsum -b "$BLOCK" -S "$STRONG" signature "$WORK/basis" "$WORK/sig.rdiff"; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -a o r
for ((i = 1; i <= ROUNDS; i++)); do
  if ((i % 2)); then
    o+=("$(seconds ours)")
    r+=("$(seconds theirs)")
  else
    r+=("$(seconds theirs)")
    o+=("$(seconds ours)")
  fi
done
a=$(median "${o[@]}")
b=$(median "${r[@]}")
printf 'signature of %s MiB, block %s, strong %s: test-tool %.3f s  rdiff %.3f s  ratio %.2f   (test-tool %s; rdiff %s)\n' \
  "$MIB" "$BLOCK" "$STRONG" "$a" "$b" "$(echo "$a / $b" | bc -l)" \
  "$(printf '%.3f ' "${o[@]}" | sed 's/ $//')" "$(printf '%.3f ' "${r[@]}" | sed 's/ $//')"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if cmp "$WORK/sig.ours" "$WORK/sig.rdiff"; then
  echo "cmp: the signatures are the same ($(stat -c %s "$WORK/sig.ours") bytes)"
else
  echo "cmp: the signatures DIFFER"
  exit 1
fi
