#!/bin/bash
# Signatures and deltas of the chunk processors against rdiff: the same
# signature bytes, and deltas that rdiff patches back into the new file,
# whichever side made the signature.
. "$(dirname "$0")/lib.sh"
command -v rdiff >/dev/null || { echo "SKIP: rdiff is not installed"; exit 77; }
cd "$WORK"

rsig() { rdiff -f -H blake2 -R rollsum -b "${3:-4096}" -S 8 signature "$1" "$2"; }

for n in 0 1 4095 4096 4097 $((1048576 + 7)); do
  head -c "$n" /dev/urandom >"f$n"
  $TT rsync sig -b 4096 -S 8 "f$n" "ours$n"
  rsig "f$n" "theirs$n"
  cmp "ours$n" "theirs$n" || fail "signature of $n bytes differs from rdiff's"
done

# A basis and the edits made to it: each new file must come back from the
# basis and the delta.
head -c 300000 /dev/urandom >basis
: >empty
cp basis identical
cp basis changed && printf 'X' | dd of=changed bs=1 seek=150000 conv=notrunc status=none
{ printf 'inserted'; cat basis; } >inserted
head -c 123457 basis >truncated
{ cat basis; head -c 5000 /dev/urandom; } >appended
: >new0
head -c 1 /dev/urandom >new1
cases="identical:basis changed:basis inserted:basis truncated:basis appended:basis new0:basis new1:basis appended:empty"
for c in $cases; do
  new=${c%%:*} old=${c##*:}
  $TT rsync sig -b 2048 "$old" sig.ours
  rsig "$old" sig.rdiff 2048
  # Our delta against our signature, rdiff's against ours, ours against rdiff's.
  $TT rsync delta sig.ours "$new" d1
  rdiff -f delta sig.ours "$new" d2
  $TT rsync delta sig.rdiff "$new" d3
  for d in d1 d2 d3; do
    rdiff -f patch "$old" "$d" out
    cmp out "$new" || fail "$new from $old through $d"
  done
done

# One changed 4 KiB block of a 10 MiB file: the delta stays under 1 %.
head -c $((10 * 1048576)) /dev/urandom >big
cp big big2
head -c 4096 /dev/urandom | dd of=big2 bs=4096 seek=1000 conv=notrunc status=none
$TT rsync sig -b 4096 -S 8 big big.sig
$TT rsync delta big.sig big2 big.delta
size=$(stat -c %s big.delta)
[ "$size" -lt $((10 * 1048576 / 100)) ] || fail "delta of one changed block is $size bytes"
rdiff -f patch big big.delta big.out
cmp big.out big2 || fail "big file through its delta"

# Bad input is refused, not aborted on.
head -c 20 big.sig >cut.sig
rc=0
$TT rsync delta cut.sig basis d4 2>/dev/null || rc=$?
expect_eq "$rc" 1 "delta against a cut signature"
echo "rsync: ok"
