#!/bin/bash
# A whole engine run whose server certificate is refused (no console, no
# accept_bad_cert), against Apache over TLS: the run ends at once with the
# priming failure, without a single retry (also with always_retry), and its
# notices say what verification found and that the certificate is refused
# for the run, never an unrelated error text.
. "$(dirname "$0")/lib.sh"
command -v openssl >/dev/null || skip "no openssl"
"$SRC/tests/dav/test-ca.sh" "$WORK/ca"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/m"
echo data >"$WORK/m/f"
n=0
serve() {  # CERT: a fresh Apache with that certificate
  [ -z "${DAV_DIR:-}" ] || "$SRC/scripts/dav-apache" stop "$DAV_DIR"
  n=$((n + 1))
  DAV_NAME=apache$n start_dav_apache --ssl "$WORK/ca/$1" "$WORK/ca/server.key"
}
# run NAME [OPTIONS...]: a backup to the server, every retry without delay
# and reported (-v); its output in $WORK/out.NAME, its exit code in rc
run() {
  local name=$1
  shift
  set +e
  timeout 600 "$SYNC" --disable_ipc -m "$WORK/m/" -s "${DAV_URL}dst/" --certpath "$WORK/ca/ca.pem" \
    --disable_retry_delay -v "$@" >"$WORK/out.$name" 2>&1 </dev/null
  rc=$?
  set -e
}
check() {  # NAME REASON
  local out=$WORK/out.$1
  expect_eq "$rc" 12 "$1: the run ends with the priming failure"
  expect --show "$out" "$1: no retry" ! grep -q "Will retry" "$out"
  expect --show "$out" "$1: the verification's finding" grep -qxF "Error: KWebDavOps.cpp:$2" <(sed -E 's/:[0-9]+ /:/' "$out")
  expect --show "$out" "$1: refused for the run" grep -qF "$2; refused for this run" "$out"
  expect --show "$out" "$1: no unrelated error text" ! grep -q "Cannot allocate memory" "$out"
}

serve selfsigned.pem
run untrusted
check untrusted "Server certificate problem with 127.0.0.1: the certificate's issuer is not trusted"
run "always retry" --always_retry
check "always retry" "Server certificate problem with 127.0.0.1: the certificate's issuer is not trusted"
[ ! -e "$DAV_DIR/data/dst/f" ] || fail "data reached the server"

serve expired.pem
run expired
check expired "Server certificate problem with 127.0.0.1: the certificate has expired"

serve wronghost.pem
run "another host"
check "another host" "Server certificate problem with 127.0.0.1: the certificate was issued for another host name"
echo ok
