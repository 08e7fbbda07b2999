#!/bin/bash
# The WebDAV back end against a stock Apache mod_dav over TLS with Basic
# authentication (CA given with --certpath): a 25 MB file put in 1 MiB
# chunks reads back equal through curl; whole and ranged gets equal the
# source; a compressible .txt is stored exact (a plain server gets no gzip
# body); one connection for a single-thread run, one per request with
# --nocachesession, at most ten for ten threads; a wrong password fails
# with 3401 and is not retried (retry 5).  Toward this plain server a shorter file replaces
# the old one when written in one piece, and a chunked write that would
# leave the old tail behind fails (retry 5) instead.
. "$(dirname "$0")/lib.sh"
command -v openssl >/dev/null || skip "no openssl"
command -v curl >/dev/null || skip "no curl"
"$SRC/tests/dav/test-ca.sh" "$WORK/ca"
CA=$WORK/ca/ca.pem
start_dav_apache --auth 'alice:pa:ss%w' --ssl "$WORK/ca/server.pem" "$WORK/ca/server.key"
export KAPPDIR=$BIN
BASE=${DAV_URL#https://}
URL="https://alice:pa%3Ass%25w@$BASE"
dav() { "$TT" webdav "$@" --certpath "$CA" </dev/null; }
fetch() { curl -sS --cacert "$CA" -u 'alice:pa:ss%w' "$DAV_URL$1"; }
# Distinct client ports of the log lines matching METHOD PATH.
ports() { awk -v m="$1" -v p="$2" '$1 == m && $2 == p { print $4 }' "$DAV_LOG" | sort -u | wc -l; }
requests() { awk -v m="$1" -v p="$2" '$1 == m && $2 == p' "$DAV_LOG" | wc -l; }

head -c 25000000 /dev/urandom >"$WORK/big"
dav put "$URL" big.bin "$WORK/big" --buffer_size 1048576 >"$WORK/out" || fail "put: $(cat "$WORK/out")"
expect_eq "$(fetch big.bin | sha1sum)" "$(sha1sum <"$WORK/big")" "sha1 of the stored file"
expect_eq "$(ports PUT /dav/big.bin)" 1 "connections of a single-thread put"
# The data, and the PROPPATCH that gives a plain server the file's attributes.
expect_eq "$(requests PROPPATCH /dav/big.bin)" 1 "PROPPATCH after the final chunk"
sent=$(sed -n 's/.* sent=\([0-9]*\) .*/\1/p' "$WORK/out")
[ "$sent" -gt 25000000 ] && [ "$sent" -lt 25004096 ] || fail "bytes counted as sent: $(cat "$WORK/out")"
expect_eq "$(requests PUT /dav/big.bin)" 24 "PUT requests of 25 MB in 1 MiB chunks"
# Credentials go out before any challenge over TLS: no 401 at all.
expect_eq "$(awk '$3 == 401' "$DAV_LOG" | wc -l)" 0 "challenges"

dav get "$URL" big.bin 25000000 "$WORK/back" --buffer_size 1048576 >"$WORK/out" || fail "get: $(cat "$WORK/out")"
cmp "$WORK/big" "$WORK/back" || fail "whole get differs"
grep -q " sent=0 received=25000000$" "$WORK/out" || fail "bytes counted as received: $(cat "$WORK/out")"
dav get "$URL" big.bin 25000000 "$WORK/part" --range 3000001:1000003 >"$WORK/out" || fail "ranged get: $(cat "$WORK/out")"
cmp "$WORK/part" <(tail -c +3000002 "$WORK/big" | head -c 1000003) || fail "ranged get differs"

python3 -c 'print("the same line, compressible" * 10000)' >"$WORK/notes.txt"
dav put "$URL" notes.txt "$WORK/notes.txt" --transport_compression >"$WORK/out" || fail "txt put: $(cat "$WORK/out")"
cmp "$WORK/notes.txt" <(fetch notes.txt) || fail "the .txt is not stored exact"

head -c 3000000 /dev/urandom >"$WORK/three"
dav put "$URL" three.bin "$WORK/three" >/dev/null || fail "put three"
: >"$DAV_LOG.mark"
dav get "$URL" three.bin 3000000 "$WORK/three.back" --buffer_size 1048576 --nocachesession >/dev/null ||
  fail "get without cache"
cmp "$WORK/three" "$WORK/three.back" || fail "get without cache differs"
expect_eq "$(requests GET /dav/three.bin)" 3 "GETs of 3 MB in 1 MiB blocks"
expect_eq "$(ports GET /dav/three.bin)" 3 "one connection per request with --nocachesession"

head -c 10000 /dev/urandom >"$WORK/small"
dav put "$URL" small.bin "$WORK/small" >/dev/null || fail "put small"
dav get "$URL" small.bin 10000 "$WORK/small.back" --threads 10 --repeat 100 >"$WORK/out" ||
  fail "threaded get: $(cat "$WORK/out")"
cmp "$WORK/small" "$WORK/small.back" || fail "threaded get differs"
expect_eq "$(requests GET /dav/small.bin)" 1000 "GETs of 10 threads x 100"
n=$(ports GET /dav/small.bin)
[ "$n" -le 10 ] || fail "$n connections for 10 threads"

head -c 2500000 /dev/urandom >"$WORK/shorter"
if dav put "$URL" big.bin "$WORK/shorter" --buffer_size 1048576 >"$WORK/out"; then fail "stale tail left"; fi
grep -q "^complete=1 code=-1 retry=5 " "$WORK/out" || fail "chunked shorter write: $(cat "$WORK/out")"
dav put "$URL" big.bin "$WORK/shorter" >"$WORK/out" || fail "shorter file in one piece: $(cat "$WORK/out")"
cmp "$WORK/shorter" <(fetch big.bin) || fail "the shorter file did not replace the old one"

if dav put "https://alice:wrong@$BASE" small.bin "$WORK/small" >"$WORK/out"; then fail "wrong password accepted"; fi
grep -q "retry=5 .*fields=http|3401|" "$WORK/out" || fail "wrong password: $(cat "$WORK/out")"
echo ok
