#!/usr/bin/env bash
# A test certificate authority for the WebDAV TLS tests (openssl CLI only).
#
#   tests/dav/test-ca.sh DIR
#     ca.pem          the CA's certificate (what "certpath" trusts)
#     server.key      one key for every server certificate below
#     server.pem      127.0.0.1, signed by the CA, valid for 30 days
#     expired.pem     127.0.0.1, signed by the CA, already expired
#     wronghost.pem   wrong.invalid only, signed by the CA
#     selfsigned.pem  127.0.0.1, signed by itself (an untrusted issuer)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: test-ca.sh DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1 || { echo "test-ca: $* failed" >&2; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=Tovri Test CA"
quiet openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
sign() {  # NAME DAYS SAN
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$3" >"$1.ext"
  quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "$RANDOM$RANDOM" -days "$2" \
    -extfile "$1.ext" -out "$1.pem"
}
sign server 30 IP:127.0.0.1
sign expired -1 IP:127.0.0.1
sign wronghost 30 DNS:wrong.invalid
printf 'subjectAltName=IP:127.0.0.1\n' >selfsigned.ext
quiet openssl x509 -req -in server.csr -signkey server.key -days 30 -extfile selfsigned.ext -out selfsigned.pem
chmod 0644 ./*.pem ./*.key
