#!/bin/bash
# Manifest files through test-tool: the four names of a prefix, header and
# trailer values, object records checked by an independent reader of the
# record-store lines, a record refused for its type, and a rename that fails
# without touching the current manifest.
. "$(dirname "$0")/lib.sh"

# --- names, header, trailer
expect_eq "$($TT manifest names /m/x)" $'/m/x_current.txt\n/m/x_new.txt\n/m/x_previous.txt\n/m/x_merge.txt' "file names"
expect_eq "$($TT manifest header)" "" "values of a new header"
expect_eq "$($TT manifest header generation)" "header_generation=1" "values after IncrementGeneration"
expect_eq "$($TT manifest header generation generation success check_hash)" \
  $'header_check_hash=1\nheader_consecutive_success_count=1\nheader_generation=2\nheader_success_count=1' "counters"
expect_eq "$($TT manifest trailer 0 3)" "trailer_warning_count=3" "trailer with warnings only"
expect_eq "$($TT manifest trailer 2 3)" $'trailer_error_count=2\ntrailer_warning_count=3' "trailer"

# --- a manifest with the example objects, read by Python
m=$WORK/pair_current.txt
expect_eq "$($TT manifest write "$m")" "wrote 3 records" "write"
expect_eq "$(stat -c %a "$m")" 600 "mode of a manifest"
python3 - "$m" <<'PY' || fail "record-store lines"
import sys, zlib

ESC = {'&amp;': '&', '&#10;': '\n', '&#13;': '\r', '&#44;': ',', '&#61;': '=', '&#0;': '\0'}
def unescape(t):
    out, i = '', 0
    while i < len(t):
        if t[i] == '&':
            end = t.index(';', i) + 1
            out += ESC[t[i:end]]
            i = end
        else:
            out += t[i]
            i += 1
    return out

records = []
for line in open(sys.argv[1], 'rb').read().decode().split('\n')[:-1]:
    body, crc = line.rsplit(',_internal_record_crc=', 1)
    assert int(crc, 16) == zlib.crc32((body + ',_internal_record_crc=00000000').encode()), line
    fields = body.split(',')
    assert fields[0].startswith('='), line
    key = unescape(fields[0][1:])
    values = {}
    for f in fields[1:]:
        k, v = f.split('=', 1)
        values[unescape(k)] = unescape(v)
    user = {k: v for k, v in values.items() if not k.startswith('_internal')}
    keys = [unescape(f.split('=', 1)[0]) for f in fields[1:]]
    assert keys == sorted(keys, key=lambda k: k.encode()), ('fields in byte order', keys)
    records.append((key, user))

assert [k for k, _ in records] == ['header', 'docs/a.txt', 'docs/b', 'docs', 'trailer'], records
header, a, b, d, trailer = [u for _, u in records]
assert header == {'header_canonical_slave': 'https://dav.example/slave',
                  'header_software_version': '6.0.1610', 'header_generation': '1'}, header
# The example of the record format: exactly these fields.
assert a == {'type': 'file', 'st_gid': '20', 'st_mode': '100644', 'st_mtime': '1500000000',
             'st_size': '10', 'st_uid': '501'}, a
assert b == {'type': 'symlink', 'st_gid': '20', 'st_mode': '120755', 'st_mtime': '1500000001',
             'st_size': '6', 'st_uid': '501', 'link_target': 'a.txt'}, b
assert d == {'type': 'directory', 'st_gid': '20', 'st_mode': '40700', 'st_mtime': '1500000002',
             'st_uid': '501', 'v2\0color': 'blue, green'}, d
assert trailer == {'trailer_warning_count': '3'}, trailer
PY

out=$($TT manifest read "$m") || fail "read: $out"
expect_eq "$(sed -n 1p <<<"$out")" "header generation 1" "header read back"
expect_eq "$(grep -c '^{ type=' <<<"$out")" 3 "objects read back"
grep -q '^{ type=file, path=docs/a.txt, props={.*st_size=10' <<<"$out" || fail "file read back: $out"
grep -q '^{ type=symlink, path=docs/b, props={.*a.txt' <<<"$out" || fail "link read back: $out"
expect_eq "$(tail -n 1 <<<"$out")" "trailer errors 0 warnings 3" "trailer read back"

# --- a record whose type is "invalid" (with its CRC made right) is refused
python3 - "$m" "$WORK/invalid.txt" <<'PY'
import sys, zlib
lines = open(sys.argv[1], 'rb').read().split(b'\n')
body = lines[1].rsplit(b',_internal_record_crc=', 1)[0].replace(b',type=file', b',type=invalid')
lines[1] = body + b',_internal_record_crc=' + b'%08x' % zlib.crc32(body + b',_internal_record_crc=00000000')
open(sys.argv[2], 'wb').write(b'\n'.join(lines))
PY
out=$($TT manifest read "$WORK/invalid.txt") && fail "invalid type read as good: $out"
expect_eq "$(tail -n 1 <<<"$out")" "error: 3 5 Cannot parse item type invalid" "invalid type"

# --- rotation: a missing source never costs the current manifest
cp "$m" "$WORK/keep.txt"
expect_eq "$($TT manifest rename "$WORK/pair_new.txt" "$m")" "-1" "rename of a missing source"
cmp "$m" "$WORK/keep.txt" || fail "the current manifest changed"
cp "$m" "$WORK/pair_new.txt"
echo changed >>"$WORK/pair_new.txt"
expect_eq "$($TT manifest rename "$WORK/pair_new.txt" "$m")" "0" "rename onto the current manifest"
expect_eq "$(tail -n 1 "$m")" "changed" "renamed content"
expect_eq "$($TT manifest exists "$WORK/pair_new.txt")" "0" "source gone"
expect_eq "$($TT manifest remove "$m")" "1" "remove"
expect_eq "$($TT manifest remove "$m")" "0" "remove again"
