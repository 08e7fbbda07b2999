#!/bin/bash
# The self-upgrade in the daemon (foreground, test home, the Tev double
# pushing "upgrade_now"), with a recording fake installer:
#   - refused packages: signed by another key, unsigned, one byte changed
#     after signing, validly signed but holding the entry "../x": the
#     installer never runs, nothing is unpacked, no pid or marker file;
#   - policy: "client_update_allowed" "no" and a "version" equal to the
#     installed one fetch nothing; a demand during a slow download logs
#     "Upgrade is already in progress."; a 404 raises notice 219;
#   - a package signed by the configured key: the installer runs once, in a
#     session of its own, with descriptors 0-2 only, with "-package
#     <home>/upgrade/.../TovriHarborSetup.mpkg -target /" while that package
#     exists; the pid file in the home holds the daemon's process id, the
#     marker file a newline; the installer is reaped (no zombie left);
#     a second demand within 30 s is rejected as a repeat;
#   - what a failed download leaves: a package over "upgrade_max_package_size"
#     (here 100000 bytes), one cut short, one whose signature's connection
#     closed without an answer (a transfer failure, not an unsigned package):
#     each raises notice 219, never reaches the launch, and leaves nothing
#     in the upgrade folder; nor does a refused package;
#   - nothing is written outside the home.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
for tool in openssl zip unzip; do command -v $tool >/dev/null || skip "no $tool"; done

need_no_daemon
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
ENC=$("$TT" config encode system_key 'a+b/c=')
"$TT" config record "$TOVRI_HOME" System system_id=S1 "system_key=$ENC" syshello_delay=0-0 >/dev/null
export INSTALLER_LOG=$WORK/installer.log
"$TT" config record "$TOVRI_HOME" Config "upgrade_installer=$WORK/installer" upgrade_max_package_size=100000 >/dev/null
printf 'debug_v: [UpgradeClientCommand]\n' >"$TOVRI_HOME/Debug.yaml"
PID=
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT

# The fake installer: one line per run with its arguments, its open
# descriptors, whether it leads its own session and what the package holds.
cat >"$WORK/installer" <<'PY'
#!/usr/bin/python3 -I
import os, sys
fds = []
for fd in range(0, 256):
    try:
        os.fstat(fd)
        fds.append(str(fd))
    except OSError:
        pass
package = sys.argv[2] if len(sys.argv) > 2 else ""
try:
    payload = open(os.path.join(package, "Contents", "payload")).read().strip()
except OSError:
    payload = "missing"
with open(os.environ["INSTALLER_LOG"], "a") as log:
    log.write("args=%s|fds=%s|own_session=%s|payload=%s|pid=%d\n" % (
        " ".join(sys.argv[1:]), ",".join(fds), os.getsid(0) == os.getpid(), payload, os.getpid()))
PY
chmod 755 "$WORK/installer"

# Keys: the configured one where the daemon looks for it by default (the
# certificates folder), and another.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$WORK/signing.key" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$WORK/other.key" 2>/dev/null
openssl pkey -in "$WORK/signing.key" -pubout -out "$TOVRI_HOME/upgrade-signing.pem"

# Archives: the package folder TovriHarborSetup.mpkg; "evil" adds "../x".
mkdir -p "$WORK/src/TovriHarborSetup.mpkg/Contents"
echo "payload-7" >"$WORK/src/TovriHarborSetup.mpkg/Contents/payload"
(cd "$WORK/src" && zip -qr "$WORK/good.zip" TovriHarborSetup.mpkg)
python3 - "$WORK/good.zip" "$WORK/evil.zip" <<'PY'
import shutil, sys, zipfile
shutil.copy(sys.argv[1], sys.argv[2])
with zipfile.ZipFile(sys.argv[2], "a") as z:
    z.writestr("../x", "escaped\n")
PY
sign() { openssl dgst -sha256 -sign "$1" -out "$2.sig" "$2"; }
# serve NAME FILE [SIGNATURE]: the double serves FILE (and SIGNATURE) as
# /pkg/NAME (and /pkg/NAME.sig).
serve() {
  mkdir -p "$TEV_DIR/pkg"
  cp "$2" "$TEV_DIR/pkg/$1"
  [ -z "${3:-}" ] || cp "$3" "$TEV_DIR/pkg/$1.sig"
}
cp "$WORK/good.zip" "$WORK/other.zip" && sign "$WORK/other.key" "$WORK/other.zip"
serve other.zip "$WORK/other.zip" "$WORK/other.zip.sig"
serve unsigned.zip "$WORK/good.zip"
cp "$WORK/good.zip" "$WORK/flipped.zip" && sign "$WORK/signing.key" "$WORK/flipped.zip"
flip_byte "$WORK/flipped.zip" 100
serve flipped.zip "$WORK/flipped.zip" "$WORK/flipped.zip.sig"
sign "$WORK/signing.key" "$WORK/evil.zip"
serve evil.zip "$WORK/evil.zip" "$WORK/evil.zip.sig"
sign "$WORK/signing.key" "$WORK/good.zip"
serve good.zip "$WORK/good.zip" "$WORK/good.zip.sig"
serve slow.zip "$WORK/good.zip"
tev_script pkg/slow.zip '{"body_file": "pkg/slow.zip", "delay": 4}'
# Failed downloads: over the size limit (signed), cut short, and a signature
# whose first connection closes without an answer.
cp "$WORK/good.zip" "$WORK/big.zip"
head -c 200000 /dev/urandom >"$WORK/filler"
(cd "$WORK" && zip -q0 big.zip filler)
sign "$WORK/signing.key" "$WORK/big.zip"
serve big.zip "$WORK/big.zip" "$WORK/big.zip.sig"
serve short.zip "$WORK/good.zip" "$WORK/good.zip.sig"
tev_script pkg/short.zip '{"body_file": "pkg/short.zip", "short": 50}'
serve dropsig.zip "$WORK/good.zip" "$WORK/good.zip.sig"
tev_script pkg/dropsig.zip.sig '[{"close": true}, {"default": true}]'

# What lies outside the home that an upgrade might touch.
outside() { stat -c '%n %Y %s' /tmp/th_no_reg_ui /var/run/TovriHarbor.pid "$TOVRI_HOME/../x" 2>&1 || true; }
outside >"$WORK/outside.before"

daemon_start
wait_until 120 eval 'grep -q subscribe_v2 "$TEV_LOG" 2>/dev/null' || fail "the tether does not poll"

lines_of() { general | grep -cF -- "$1" || true; }
fetches_of() { jq -r 'select(.path | startswith("/pkg/")) | .path' "$TEV_LOG" 2>/dev/null | grep -cx -- "/pkg/$1" || true; }
# demand NAME [KEY=VALUE]...: pushes "upgrade_now" for /pkg/NAME.
demand() {
  local name=$1
  shift
  tev_push upgrade_now "client_download_url=${TEV_URL}pkg/$name" retrylimit_sec=0 "$@"
}
unpacked() { find "$TOVRI_HOME/upgrade" -mindepth 1 -maxdepth 1 -name 'package.*' 2>/dev/null | wc -l; }

# ---- refused packages ----
n=0
for name in other.zip unsigned.zip flipped.zip evil.zip; do
  n=$((n + 1))
  demand $name
  expect "$name: the launch stumbles" wait_until 120 eval '[ "$(lines_of "Upgrade stumbled")" -ge $n ]'
  expect_eq "$(fetches_of $name)" 1 "$name: fetched once"
done
expect "refusals say why" eval "general | grep -F 'Package not installed: the signature does not match' >/dev/null"
expect "no signature" eval "general | grep -F 'Package not installed: no signature at' >/dev/null"
expect "an escaping entry" eval "general | grep -F \"holds the entry '../x'\" >/dev/null"
expect "refused packages: the installer never ran" test ! -e "$INSTALLER_LOG"
expect_eq "$(unpacked)" 0 "refused packages: nothing unpacked"
expect "refused packages: no escaped file" test ! -e "$TOVRI_HOME/upgrade/x"
expect "refused packages: no pid file" test ! -e "$TOVRI_HOME/TovriHarbor.pid"
expect "refused packages: no marker file" test ! -e "$TOVRI_HOME/th_no_reg_ui"
expect_eq "$(stat -c %a "$TOVRI_HOME/upgrade")" 700 "upgrade folder mode"
left() { find "$TOVRI_HOME/upgrade" -mindepth 1 -printf '%P\n' | sort | tr '\n' ' '; }
expect_eq "$(left)" "" "refused packages: nothing left in the upgrade folder"

# ---- policy ----
reloads() { ktest | ktest_names | grep -cx DEBUG_ReloadLogSettings || true; }
"$TT" config record "$TOVRI_HOME" Config client_update_allowed=no >/dev/null
kill -HUP $PID
wait_until 120 eval '[ "$(reloads)" = 1 ]' || fail "no reload"
demands() { ktest | ktest_names | grep -cx UpgradeClient || true; }
before=$(demands)
demand good.zip
demand good.zip version=6.0.1609
wait_until 120 eval '[ "$(demands)" -ge $((before + 2)) ]' || fail "the demands did not arrive"
"$TT" config record "$TOVRI_HOME" Config client_update_allowed=yes >/dev/null
kill -HUP $PID
wait_until 120 eval '[ "$(reloads)" = 2 ]' || fail "no second reload"
before=$(demands)
demand good.zip version=6.0.1610
wait_until 120 eval '[ "$(demands)" -ge $((before + 1)) ]' || fail "the demand did not arrive"

demand slow.zip
expect "the slow download began" wait_until 120 eval '[ "$(fetches_of slow.zip)" = 1 ]'
demand slow.zip
expect "a demand during a download" wait_until 120 eval '[ "$(lines_of "Upgrade is already in progress.")" = 1 ]'
expect "the slow download ends (unsigned)" wait_until 120 eval '[ "$(lines_of "Upgrade stumbled")" = 5 ]'
expect_eq "$(fetches_of slow.zip)" 1 "the second demand fetched nothing"
# Counted once the demands after them have been handled to their end.
expect_eq "$(fetches_of good.zip)" 0 "refused and installed versions fetch nothing"

demand missing.zip
expect "a 404 raises notice 219" wait_until 120 eval "general | grep -P '\t219\t' >/dev/null"
expect_eq "$(fetches_of missing.zip)" 1 "the missing package was asked for once"

# ---- failed downloads ----
notices_219() { general | grep -cP '\t219\t' || true; }
stumbled=$(lines_of "Upgrade stumbled")
for name in big.zip short.zip dropsig.zip; do
  before=$(notices_219)
  demand $name
  expect "$name: notice 219" wait_until 120 eval '[ "$(notices_219)" -gt $before ]'
  expect_eq "$(fetches_of $name)" 1 "$name: fetched once"
  expect_eq "$(left)" "" "$name: nothing left in the upgrade folder"
done
expect "an oversized package is named" \
  eval "general | grep -F 'Package not downloaded: more than 100000 bytes' >/dev/null"
expect_eq "$(fetches_of big.zip.sig)" 0 "an oversized package's signature is not fetched"
expect_eq "$(fetches_of dropsig.zip.sig)" 1 "the lost signature was asked for once"
expect "a lost signature is a transfer failure" \
  eval "general | grep -F 'Package signature not downloaded from' >/dev/null"
expect_eq "$(lines_of "Upgrade stumbled")" "$stumbled" "failed downloads never reach the launch"
expect "failed downloads: the installer never ran" test ! -e "$INSTALLER_LOG"

# ---- the signed package ----
demand good.zip version=6.0.1700
expect "the installer ran" wait_until 120 test -s "$INSTALLER_LOG"
expect_eq "$(wc -l <"$INSTALLER_LOG")" 1 "installer runs"
record=$(head -n 1 "$INSTALLER_LOG")
IFS='|' read -r args fds session payload ipid <<<"$record"
ipid=${ipid#pid=}
package=$(ls -d "$TOVRI_HOME"/upgrade/package.*/TovriHarborSetup.mpkg 2>/dev/null)
expect_eq "$args" "args=-package $package -target /" "installer arguments"
expect "the package lies in the home's upgrade folder ($package)" test -d "$package"
expect_eq "$fds" "fds=0,1,2" "installer descriptors"
expect_eq "$session" "own_session=True" "installer session"
expect_eq "$payload" "payload=payload-7" "the unpacked package existed while it ran"
expect_eq "$(cat "$TOVRI_HOME/TovriHarbor.pid")" "$PID" "pid file"
expect_eq "$(od -An -c "$TOVRI_HOME/th_no_reg_ui" | tr -d ' ')" '\n' "marker file"
expect "upgrade underway" eval "general | grep -F 'Upgrade underway' >/dev/null"
expect_eq "$(stat -c %a "$TOVRI_HOME/upgrade/TovriHarborSetup.mpkg.zip")" 600 "downloaded archive mode"
demand good.zip version=6.0.1700
expect "a repeat is rejected" \
  wait_until 120 eval "general | grep -F 'Upgrade is deemed underway. Repeated upgrade demand rejected.' >/dev/null"
expect_eq "$(fetches_of good.zip)" 1 "the repeat fetched nothing"
# The daemon's watch reaps it within its period (10 s).
expect "the installer was reaped (no zombie)" wait_until 120 test ! -e "/proc/$ipid"
expect_eq "$(wc -l <"$INSTALLER_LOG")" 1 "installer runs in the end"

# ---- nothing outside the home ----
outside >"$WORK/outside.after"
expect "nothing written outside the home" diff "$WORK/outside.before" "$WORK/outside.after"
daemon_stop
expect_eq "$STOP_STATUS" 0 "exit status after SIGTERM"
