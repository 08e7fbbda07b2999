#!/bin/bash
# Server certificates that fail verification, against Apache over TLS, with
# no console (standard input /dev/null): an untrusted issuer gives notices
# 206069 then 206013 and a permanent error, without a prompt; an expired
# certificate 206067; one for another host 206068; accept_bad_cert goes on,
# with both debug lines.
. "$(dirname "$0")/lib.sh"
command -v openssl >/dev/null || skip "no openssl"
"$SRC/tests/dav/test-ca.sh" "$WORK/ca"
export KAPPDIR=$BIN
head -c 5000 /dev/urandom >"$WORK/data"
n=0
serve() {  # CERT: a fresh Apache with that certificate
  [ -z "${DAV_DIR:-}" ] || "$SRC/scripts/dav-apache" stop "$DAV_DIR"
  n=$((n + 1))
  DAV_NAME=apache$n start_dav_apache --ssl "$WORK/ca/$1" "$WORK/ca/server.key"
}
run() { "$TT" webdav put "$DAV_URL" f.bin "$WORK/data" --certpath "$WORK/ca/ca.pem" --events "$@" </dev/null \
  >"$WORK/out" 2>&1; }
notices() { grep '^notice 206' "$WORK/out" | tr '\n' ' '; }

serve selfsigned.pem
if run; then fail "an untrusted certificate was accepted"; fi
expect_eq "$(notices)" "notice 206069 notice 206013 " "notices for an untrusted issuer"
grep -q "permanent=1" "$WORK/out" || fail "no permanent error: $(cat "$WORK/out")"
if grep -q "accept this certificate" "$WORK/out"; then fail "prompted without a console"; fi
[ ! -s "$DAV_DIR/data/f.bin" ] || fail "data reached the server"

serve expired.pem
if run; then fail "an expired certificate was accepted"; fi
expect_eq "$(notices)" "notice 206067 notice 206013 " "notices for an expired certificate"

serve wronghost.pem
if run; then fail "a certificate for another host was accepted"; fi
expect_eq "$(notices)" "notice 206068 notice 206013 " "notices for another host"

serve selfsigned.pem
run --accept_bad_cert || fail "accept_bad_cert: $(cat "$WORK/out")"
grep -q "^debug There is a problem with the SSL server certificate$" "$WORK/out" || fail "first debug line"
grep -q "^debug NOTE: Automatically accepting certificate due to command line argument$" "$WORK/out" ||
  fail "second debug line"
cmp "$WORK/data" "$DAV_DIR/data/f.bin" || fail "stored data differs"

serve server.pem
run || fail "a certificate of the trusted CA: $(cat "$WORK/out")"
expect_eq "$(notices)" "" "notices for a good certificate"
echo ok
