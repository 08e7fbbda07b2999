#!/bin/bash
# The WebDAV password file through test-tool: entries by host with their
# user and the password's length only (no password in any output), a
# malformed line skipped, the first line of a host winning, a carriage return
# kept in the password; a file others may read and a missing file refused.
. "$(dirname "$0")/lib.sh"
F=$WORK/passwords
printf 'dav.example.com alice s3cr3t-one\nbad  line here\nbackup.example\tbob\tpa ss\ndav.example.com carol other-secret\nwin.example dave crlf\r\n' >"$F"
chmod 600 "$F"
"$TT" webdav-props passwords "$F" >"$WORK/out" 2>&1 || fail "passwords: $(cat "$WORK/out")"
cat >"$WORK/want" <<'WANT'
dav.example.com alice 10
win.example dave 5
WANT
diff "$WORK/want" "$WORK/out" || fail "entries"
for secret in s3cr3t-one other-secret crlf; do
  ! grep -q "$secret" "$WORK/out" || fail "a password was printed"
done
chmod 644 "$F"
if "$TT" webdav-props passwords "$F" >"$WORK/out" 2>&1; then fail "a file others may read was taken"; fi
[ ! -s "$WORK/out" ] || fail "refusal printed: $(cat "$WORK/out")"
if "$TT" webdav-props passwords "$WORK/none" >/dev/null 2>&1; then fail "a missing file was taken"; fi
echo "webdav passwords: ok"
