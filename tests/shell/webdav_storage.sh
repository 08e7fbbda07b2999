#!/bin/bash
# The WebDAV back end against the storage test server (with Basic
# authentication over http): gzip bodies only once the server is known to
# be a storage server; one Authorization per request and the exact
# User-Agent; the golden two-extent MODIFY body; PATCH-APPLY rebuilding the
# new bytes (and refused toward a plain server, with nothing sent);
# truncate sending nothing; Bytes-* answer headers reaching the statistics;
# and injected faults: 416, 503, a short body, a shifted range, a 200 to a
# ranged GET, redirect and 401 loops, a hang, a dropped connection; a
# gzip-encoded download with get_compression; extents holding the boundary
# go as ranged PUTs; requests through a proxy.
. "$(dirname "$0")/lib.sh"
command -v rdiff >/dev/null || skip "no rdiff"
start_storage_server --auth 'bob:pw'
export KAPPDIR=$BIN
URL=http://bob:pw@${STORE_URL#http://}
dav() { "$TT" webdav "$@" --user_agent tester </dev/null >"$WORK/out" 2>&1; }
out() { cat "$WORK/out"; }
# The log entries after mark N as "METHOD STATUS AUTHCOUNT ENCODING RANGE UA" lines.
since() {
  python3 - "$STORE/log" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["n"] <= int(sys.argv[2]):
        continue
    h = e["headers"]
    print(e["method"], e["status"], e["authorization"]["count"], h.get("Content-Encoding", "-"),
          h.get("Content-Range", "-"), h.get("User-Agent", "-"), sep="|")
PY
}
mark() { wc -l <"$STORE/log"; }

python3 -c 'import sys; sys.stdout.write("".join("line %d of a compressible file\n" % i for i in range(12000)))' \
  >"$WORK/a.txt"
size=$(stat -c %s "$WORK/a.txt")
dav put "$URL" a.txt "$WORK/a.txt" --buffer_size 100000 --events || fail "put: $(out)"
expect_eq "$(grep -c '^debug WARNING: sending credentials to 127.0.0.1 over unencrypted http$' "$WORK/out")" 1 \
  "warnings of credentials over http"
cmp "$WORK/a.txt" "$STORE/root/a.txt" || fail "stored file differs"
since 0 >"$WORK/log"
# The first answer without credentials is the challenge; every other request
# carries exactly one Authorization and the exact User-Agent.
expect_eq "$(head -1 "$WORK/log" | cut -d'|' -f1-3)" "PUT|401|0" "first request"
expect --show "$WORK/log" "one authorization per request" awk -F'|' '$2 != 401 && $3 != 1 { bad = 1 } END { exit bad }' "$WORK/log"
expect --show "$WORK/log" "user agents" awk -F'|' '$6 != "kzadazav/6.0.1610 tester" { bad = 1 } END { exit bad }' "$WORK/log"
# Plain until the first answer carried Bytes-Used; gzip after.
expect_eq "$(awk -F'|' '$2 != 401 { print $4 }' "$WORK/log" | tr '\n' ' ')" "- gzip gzip gzip " "encodings"
expect --show "$WORK/out" "statistics" grep -q "padded=" "$WORK/out"
used=$(sed -n 's/.* used=\([0-9-]*\).*/\1/p' "$WORK/out")
expect --show "$WORK/out" "Bytes-Used counted" test "${used:-0}" -gt 0

# The final chunk set the stored hash, which PROPFIND answers live.
command -v curl >/dev/null || skip "no curl"
curl -sS -u bob:pw -X PROPFIND -H 'Depth: 0' "${STORE_URL}a.txt" >"$WORK/props"
grep -q "<L:sha1_hash>$(sha1sum <"$WORK/a.txt" | cut -d' ' -f1)</L:sha1_hash>" "$WORK/props" ||
  fail "PROPFIND hash: $(cat "$WORK/props")"
# The namespace requests of the server work as WebDAV says.
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -u bob:pw -X MKCOL "${STORE_URL}d")" 201 "MKCOL"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -u bob:pw -X MKCOL "${STORE_URL}d")" 405 "MKCOL again"
curl -sS -u bob:pw -T "$WORK/a.txt" "${STORE_URL}d/m.txt" >/dev/null
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -u bob:pw -X MOVE -H "Destination: ${STORE_URL}d/n.txt" \
  -H 'Overwrite: F' "${STORE_URL}d/m.txt")" 201 "MOVE"
cmp "$WORK/a.txt" "$STORE/root/d/n.txt" || fail "moved file differs"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -u bob:pw -X DELETE "${STORE_URL}d")" 204 "DELETE"
[ ! -e "$STORE/root/d" ] || fail "DELETE left the folder"

# MODIFY: the golden envelope of two extents, written at their ranges.
cp "$WORK/a.txt" "$WORK/b.txt"
printf 'WXYZ' | dd of="$WORK/b.txt" bs=1 seek=10 conv=notrunc 2>/dev/null
printf 'QQ' | dd of="$WORK/b.txt" bs=1 seek=200000 conv=notrunc 2>/dev/null
m=$(mark)
dav multiput "$URL" a.txt "$WORK/b.txt" 10:4,200000:2 --known-storage --no_transport_compression ||
  fail "multiput: $(out)"
cmp "$WORK/b.txt" "$STORE/root/a.txt" || fail "MODIFY result differs"
printf -- '--separator\r\nContent-Range: bytes 10-13/%s\r\n\r\nWXYZ\r\n--separator\r\nContent-Range: bytes 200000-200001/%s\r\n\r\nQQ\r\n--separator--\r\n' \
  "$size" "$size" >"$WORK/golden"
cmp "$WORK/golden" "$STORE/bodies/$(mark).body" || fail "MODIFY body differs from the golden one"
expect_eq "$(since "$m" | tail -1 | cut -d'|' -f1,5)" "MODIFY|bytes 10-200001/$size" "MODIFY range"
expect_eq "$(sed -n 's/.* padded=\([0-9]*\).*/\1/p' "$WORK/out")" 4096 "Bytes-Changed-Padded of 6 bytes"

# Extent data holding the boundary line goes as ranged PUTs even here.
printf '\r\n--separator' | dd of="$WORK/b.txt" bs=1 seek=300 conv=notrunc 2>/dev/null
m=$(mark)
dav multiput "$URL" a.txt "$WORK/b.txt" 290:30,200000:2 --known-storage || fail "multiput with a boundary: $(out)"
expect_eq "$(since "$m" | awk -F'|' '$2 != 401 { print $1 }' | tr '\n' ' ')" "PUT PUT " "requests for data holding the boundary"
cmp "$WORK/b.txt" "$STORE/root/a.txt" || fail "ranged PUTs result differs"

# The same toward a server not yet known: one ranged PUT per extent.
m=$(mark)
dav multiput "$URL" a.txt "$WORK/b.txt" 10:4,200000:2 || fail "multiput as plain: $(out)"
expect_eq "$(since "$m" | awk -F'|' '$2 != 401 { print $1 "|" $5 }' | tr '\n' ' ')" \
  "PUT|bytes 10-13/$size PUT|bytes 200000-200001/$size " "ranged PUTs toward a plain server"

# PATCH-APPLY: an rdiff delta of one range rebuilds the new bytes there.
python3 - "$WORK/b.txt" "$WORK/c.txt" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[100000:100100] = b"#" * 100
open(sys.argv[2], "wb").write(bytes(data))
PY
dd if="$WORK/b.txt" of="$WORK/old" bs=100000 skip=1 count=1 2>/dev/null
dd if="$WORK/c.txt" of="$WORK/new" bs=100000 skip=1 count=1 2>/dev/null
rdiff signature "$WORK/old" "$WORK/sig"
rdiff delta "$WORK/sig" "$WORK/new" "$WORK/delta"
m=$(mark)
expect "patch toward a plain server refused" ! dav patch "$URL" a.txt "$WORK/delta" 100000 100000 "$size"
expect --show "$WORK/out" "refused patch not retried" grep -q "retry=5" "$WORK/out"
expect_eq "$(since "$m")" "" "requests of a refused patch"
dav patch "$URL" a.txt "$WORK/delta" 100000 100000 "$size" --known-storage || fail "patch: $(out)"
expect "PATCH-APPLY result" cmp "$WORK/c.txt" "$STORE/root/a.txt"
expect_eq "$(since "$m" | tail -1 | cut -d'|' -f1,2,5)" "PATCH-APPLY|204|bytes 100000-199999/$size" "patch request"

# Truncate sends nothing.
m=$(mark)
expect "truncate refused" ! dav truncate "$URL" a.txt 10
expect --show "$WORK/out" "truncate result" grep -q "^complete=0 code=-1 retry=5 " "$WORK/out"
expect_eq "$(since "$m")" "" "requests of a truncate"

# A download asking for gzip gets it and decodes it.
m=$(mark)
dav get "$URL" a.txt "$size" "$WORK/z" --buffer_size 100000 --get_compression || fail "gzip get: $(out)"
expect "gzip get result" cmp "$WORK/z" "$STORE/root/a.txt"
python3 - "$STORE/log" "$m" <<'PY' || fail "no gzip transfer asked for"
import json, sys
gets = [json.loads(l) for l in open(sys.argv[1]) if json.loads(l)["n"] > int(sys.argv[2])]
gets = [e for e in gets if e["method"] == "GET" and e["status"] == 206]
sys.exit(0 if gets and all("gzip" in e["headers"].get("Accept-Encoding", "") for e in gets) else 1)
PY

# Through a proxy (the storage server serves absolute request URLs too):
# the server's name is never looked up here.
dav get "http://bob:pw@storage.invalid/" a.txt "$size" "$WORK/p" --proxy "127.0.0.1:$(cat "$STORE/port")" ||
  fail "get through the proxy: $(out)"
expect "get through the proxy result" cmp "$WORK/p" "$STORE/root/a.txt"
expect "proxy request line" grep -q '"path": "http://storage.invalid/a.txt"' <(tail -1 "$STORE/log")

# Packed formats are never compressed, either way.
cp "$WORK/a.txt" "$WORK/clip.MOV"
m=$(mark)
dav put "$URL" clip.MOV "$WORK/clip.MOV" --known-storage || fail "put .MOV: $(out)"
dav get "$URL" clip.MOV "$size" "$WORK/z" --get_compression || fail "get .MOV: $(out)"
expect ".MOV round trip" cmp "$WORK/clip.MOV" "$WORK/z"
python3 - "$STORE/log" "$m" <<'PY' || fail "a .MOV was compressed"
import json, sys
entries = [json.loads(l) for l in open(sys.argv[1]) if json.loads(l)["n"] > int(sys.argv[2])]
sys.exit(any("gzip" in e["headers"].get("Content-Encoding", "") + e["headers"].get("Accept-Encoding", "")
             for e in entries))
PY

# Faults.
fault() { printf '{"faults": [%s]}' "$1" >"$STORE/control"; }
fault '{"method": "GET", "action": "status", "status": 416}'
expect "416 fails" ! dav get "$URL" a.txt "$size" "$WORK/x"
expect --show "$WORK/out" "416 not retried" grep -q "retry=5 " "$WORK/out"
fault '{"method": "PUT", "action": "status", "status": 503}'
expect "503 fails" ! dav put "$URL" a.txt "$WORK/a.txt"
expect --show "$WORK/out" "503 retried later" grep -q "retry=3 .*fields=http|503|" "$WORK/out"
fault '{"method": "GET", "action": "short"}'
expect "short body fails" ! dav get "$URL" a.txt "$size" "$WORK/x" --range 0:100
expect --show "$WORK/out" "short body retried" \
  grep -q "retry=2 .*Read 60 bytes not 100 from Content-Range: bytes 0-99/$size" "$WORK/out"
fault '{"method": "GET", "action": "bad_range"}'
expect "shifted range fails" ! dav get "$URL" a.txt "$size" "$WORK/x" --range 1000:100
expect --show "$WORK/out" "shifted range retried" grep -q "retry=2 " "$WORK/out"
fault '{"method": "GET", "action": "full_200"}'
expect "200 to a ranged GET fails" ! dav get "$URL" a.txt "$size" "$WORK/x" --range 1000:100
# A redirect loop, a hang and a dropped connection end as retryable
# failures, credentials refused for ever (401 to every attempt) as a final
# one: FAULT|retry advice|the error number (library outcome x 1000 + the
# last status seen: each request's first attempt is answered by the 401
# challenge, which a hang or a drop after it leaves behind).
while IFS='|' read -r action retry fields; do
  fault "{\"method\": \"GET\", $action}"
  expect "$action fails" ! dav get "$URL" a.txt "$size" "$WORK/x" --range 0:100 --timeout 1
  expect --show "$WORK/out" "$action: retry $retry" grep -Eq "retry=$retry .*fields=http\|$fields\|" "$WORK/out"
done <<'EOF'
"action": "redirect_loop"|2|302
"action": "auth_loop"|5|3401
"action": "hang", "seconds": 3|2|6401
"action": "drop"|2|1[0-9]{3}
EOF
fault ''
dav get "$URL" a.txt "$size" "$WORK/x" --range 1000:100 || fail "get after the faults: $(out)"
expect "ranged get after the faults" cmp "$WORK/x" <(tail -c +1001 "$STORE/root/a.txt" | head -c 100)
echo ok
