#!/bin/bash
# Record-store files through test-tool: the worked example byte for byte,
# a million records written, merged and read back in flat memory, and what
# a reader reports for a flipped byte in a record line or in the digest.
. "$(dirname "$0")/lib.sh"

# --- the example store, with its CRCs checked by zlib
$TT records example "$WORK/example.txt" >/dev/null
cmp "$WORK/example.txt" "$SRC/tests/data/KManifest/worked_example.txt" || fail "example differs from the golden file"
expect_eq "$(stat -c %a "$WORK/example.txt")" 600 "mode of a new store"
python3 - "$WORK/example.txt" <<'PY' || fail "CRC check with zlib"
import sys, zlib
lines = open(sys.argv[1], 'rb').read().split(b'\n')
assert lines[-1] == b'' and len(lines) == 4, lines
for line in lines[:-1]:
    body, crc = line.rsplit(b',_internal_record_crc=', 1)
    want = zlib.crc32(body + b',_internal_record_crc=' + b'0' * 8)
    assert int(crc, 16) == want and crc == b'%08x' % want, (line, hex(want))
PY

# --- peak memory of the same steps for a small and a large count
peak() { sed -n 's/^peak_rss_kb //p' <<<"$1"; }
run_steps() {  # COUNT DIR -> prints the largest peak RSS of the steps
  local n=$1 dir=$2 out max=0 p
  mkdir -p "$dir"
  out=$($TT records write "$dir/even.txt" "$n" --step 2 --rss) || fail "write even: $out"
  p=$(peak "$out"); if ((p > max)); then max=$p; fi
  out=$($TT records write "$dir/odd.txt" "$n" --start 1 --step 2 --rss) || fail "write odd: $out"
  p=$(peak "$out"); if ((p > max)); then max=$p; fi
  out=$($TT records merge "$dir/all.txt" "$dir/even.txt" "$dir/odd.txt" --rss) || fail "merge: $out"
  grep -qx "merged $n records" <<<"$out" || fail "merge: $out"
  p=$(peak "$out"); if ((p > max)); then max=$p; fi
  out=$($TT records read "$dir/all.txt" --count "$n" --rss) || fail "read: $out"
  grep -qx "read $n records" <<<"$out" || fail "read: $out"
  p=$(peak "$out"); if ((p > max)); then max=$p; fi
  echo "$max"
}
small=$(run_steps 10000 "$WORK/small") || exit 1
large=$(run_steps 1000000 "$WORK/large") || exit 1
echo "peak RSS: 10,000 records ${small} kB, 1,000,000 records ${large} kB"
# A million records take over 100 MB as text: holding them would show.
leave_out_under_sanitizer "memory growth (freed memory waits in the address sanitizer's quarantine)" || ((large - small < 16384)) || fail "memory grows with the record count: $small kB -> $large kB"
rm -rf "$WORK/large"

# --- damaged files (from the small run)
f=$WORK/small/all.txt
digest=$(tail -n 1 "$f" | sed 's/.*_internal_file_sha1_hash=\([0-9a-f]*\),.*/\1/')
expect_eq "${#digest}" 40 "digest length"

# a flipped byte in a record line
sed '5000s/st_size=/st_sizf=/' "$f" >"$WORK/line.txt"
out=$($TT records read "$WORK/line.txt") && fail "damaged line read as good"
expect_eq "$out" "error: 3 22 Record CRC mismatch" "flipped byte, CRC required"
out=$($TT records read "$WORK/line.txt" --crc ignored) && fail "damaged line read as good"
[[ $out == "error: 3 22 $WORK/line.txt had sha1 mismatch $digest not "[0-9a-f]* ]] || fail "flipped byte, CRC ignored: $out"
[[ $out != *" not $digest" ]] || fail "digest of a changed file equals the stored one"

# a flipped byte in the digest: the trailer's CRC catches it first
bad=$(tr '0-9a-f' '1-9a-f0' <<<"${digest:0:1}")${digest:1}
sed "\$s/$digest/$bad/" "$f" >"$WORK/digest.txt"
out=$($TT records read "$WORK/digest.txt") && fail "damaged digest read as good"
expect_eq "$out" "error: 3 22 Record CRC mismatch" "flipped digest byte, CRC required"
out=$($TT records read "$WORK/digest.txt" --crc ignored) && fail "damaged digest read as good"
expect_eq "$out" "error: 3 22 $WORK/digest.txt had sha1 mismatch $bad not $digest" "flipped digest, CRC ignored"
# ... and with the trailer's CRC made right again, the digest check itself
python3 - "$WORK/digest.txt" <<'PY'
import sys, zlib
path = sys.argv[1]
lines = open(path, 'rb').read().split(b'\n')
body = lines[-2].rsplit(b',_internal_record_crc=', 1)[0] + b',_internal_record_crc='
lines[-2] = body + b'%08x' % zlib.crc32(body + b'0' * 8)
open(path, 'wb').write(b'\n'.join(lines))
PY
out=$($TT records read "$WORK/digest.txt") && fail "damaged digest read as good"
expect_eq "$out" "error: 3 22 $WORK/digest.txt had sha1 mismatch $bad not $digest" "flipped digest, CRC fixed"

# a file cut before its trailer
head -n -1 "$f" >"$WORK/cut.txt"
out=$($TT records read "$WORK/cut.txt") && fail "file without trailer read as good"
expect_eq "$out" "error: 3 0 EOF reading $WORK/cut.txt without trailer: Success" "missing trailer"

# equal keys in two inputs
out=$($TT records merge "$WORK/dup.txt" "$f" "$f" --dup error) && fail "duplicates merged"
[[ $out == 'error: 6 22 Merge read: Duplicate records with primary key "d00000/f000": '* ]] || fail "duplicates: $out"
out=$($TT records merge "$WORK/last.txt" "$f" "$f" --dup last) || fail "last wins: $out"
expect_eq "$out" "merged 10000 records" "last wins"
echo "records round trip: ok"
