#!/bin/bash
# The README's ways of giving a WebDAV server's user and password, taken
# from the README as written ("A WebDAV server's user and password") and run
# from the top of a tree whose build/bin and scripts are this build's,
# against the README's own Apache, which asks for a password holding "@"
# and "/": a backup with the password escaped in the URL and a restore with
# it from a password file each end with 0, the restored folder equals the
# tree, and the password shows in no output of the runs (standard output,
# standard error, the engine's logs), in no form and no part. The first
# backup into the new collection says nothing of the 404 that told the
# engine to make it; a restore from a collection that is not there does.
# What the section says of --slave_password holds too: a plain or base64
# password is refused with the words it quotes, and the value test-tool
# engine-password prints is taken; a password file others may read is
# refused with the words it quotes.
. "$(dirname "$0")/lib.sh"
SECTION="A WebDAV server's user and password"
readme_section "$SECTION"
[ -s "$WORK/block.1" ] && [ ! -e "$WORK/block.2" ] ||
  fail "the README's section \"$SECTION\" does not hold one block of commands: $(cat "$WORK/section")"
# The section as one line (a quote may wrap), for what it says.
awk '{ sub(/^[ \t]+/, ""); printf "%s%s", (NR > 1 ? " " : ""), $0 } END { print "" }' "$WORK/section" >"$WORK/said"
said() { grep -qF -- "$1" "$WORK/said"; }

# The block's user and password (its server's --auth), and the URL that
# carries them: the README's escapes must give the password back.
AUTH=$(sed -n "s/.*dav-apache start \"\$DAV\" --auth '\([^']*\)'.*/\1/p" "$WORK/block.1")
DAVUSER=${AUTH%%:*} PASSWORD=${AUTH#*:}
[ -n "$DAVUSER" ] && [ -n "$PASSWORD" ] || fail "the block starts no server with --auth: $(cat "$WORK/block.1")"
expect "the README's password holds \"@\" and \"/\"" eval '[[ "$PASSWORD" == *@* && "$PASSWORD" == */* ]]'
USERINFO=$(grep -o -- '--slave "http://[^@"]*@' "$WORK/block.1" | sed 's|^--slave "http://||; s|@$||')
[ -n "$USERINFO" ] || fail "the block gives no password in a slave URL: $(cat "$WORK/block.1")"
ESCAPED=${USERINFO#*:}
expect_eq "$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(sys.argv[1]))' "$USERINFO")" \
  "$DAVUSER:$PASSWORD" "the URL's escaped user and password are the server's"
expect "the block gives a password file" grep -q -- '--webdav_password_file' "$WORK/block.1"

readme_top
TREE=$WORK/tree
mkdir -p "$TREE/sub"
echo one >"$TREE/one"
head -c 200000 /dev/urandom >"$TREE/sub/big"
DAV=$WORK/dav
TARGET=$WORK/restored
export TREE DAV TARGET
trap '"$SRC/scripts/dav-apache" stop "$DAV" >/dev/null 2>&1 || true' EXIT
need_dav_apache

# The password in no output: as given, as the URL escapes it (in either
# case), and no piece of it either side of its "/" (a masker that stops
# there shows the rest).
leaks() {  # FILE-OR-FOLDER...: the lines that show the password or a piece of it
  local piece
  for piece in "$PASSWORD" "${PASSWORD%%/*}" "${PASSWORD#*/}"; do
    grep -rhF -- "$piece" "$@" 2>/dev/null || true
  done
  grep -rhiF -- "$ESCAPED" "$@" 2>/dev/null || true
}
expect_no_leak() {  # NAME FILE...
  local name=$1 shown
  shift
  shown=$(leaks "$@")
  expect_eq "$shown" "" "$name: the password in no output"
}

status=0
(cd "$TOP" && set -e && eval "$(cat "$WORK/block.1")") >"$WORK/block.out" 2>"$WORK/block.err" || status=$?
cat "$WORK/block.err" >>"$WORK/block.all"
cat "$WORK/block.out" >>"$WORK/block.all"
expect --show "$WORK/block.all" "the README's commands end with 0" test "$status" -eq 0
expect "the backup is the tree" diff -r -x .DAV "$TREE" "$DAV/data/backup"
expect "the restore from it is the tree" diff -r "$TREE" "$TARGET"
PORT=$(sed -n 's/^Listen 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$DAV/conf/httpd.conf")
expect --show "$WORK/block.all" "the URL shown with XXX for its password" \
  grep -qF "Syncing $TREE/ to http://$DAVUSER:XXX@127.0.0.1:$PORT/dav/backup/" "$WORK/block.out"
expect --show "$WORK/block.all" "the first backup says nothing of the 404 of the collection it makes" \
  ! grep -q "failed with" "$WORK/block.all"
expect --show "$WORK/block.all" "what the README says the first backup says of its collection" \
  grep -qF "Synced: creating directory http://127.0.0.1:$PORT/dav/backup/" "$WORK/block.out"
expect "the README says so" said '"Synced: creating directory ..."'
WARNED="WARNING: sending credentials to 127.0.0.1 over unencrypted http"
expect "the README quotes the warning of http" said "\"$WARNED\""
expect --show "$WORK/block.all" "each run warns of http" test "$(grep -cF "$WARNED" "$WORK/block.out")" -eq 2
HOME_LOGS=$TOP/build/sample/dav-user
expect "the runs' home holds their logs" eval 'ls "$HOME_LOGS"/Logs/*.log >/dev/null'
expect_no_leak "the README's runs" "$WORK/block.out" "$WORK/block.err"
expect_no_leak "the README's runs' home (logs, cache)" "$HOME_LOGS"

# What the section says of the other ways, against a server of the same
# user and password.
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
start_dav_apache --auth "$DAVUSER:$PASSWORD"
HOST=${DAV_URL#http://}
HOST=${HOST%%/*}
engine() {  # NAME ARGS...: the run's status in $rc, its output in $WORK/NAME.out
  local name=$1
  shift
  rc=0
  "$BIN/TovriHarbor_Sync" --disable_ipc --max_retries 0 "$@" >"$WORK/$name.out" 2>&1 </dev/null || rc=$?
}
REFUSED="ERROR: Invalid username/password.  Not prompting user."
expect "the README quotes the refusal" said "\"$REFUSED\""
SLAVE=http://$DAVUSER@$HOST/dav/encoded/
# form | the --slave_password value
while IFS='|' read -r form value; do
  engine "$form" --master "$TREE/" --slave "$SLAVE" --slave_password "$value"
  expect_eq "$rc" 12 "--slave_password with a $form password: the exit code"
  expect --show "$WORK/$form.out" "--slave_password with a $form password: refused" grep -qF "$REFUSED" "$WORK/$form.out"
done <<EOF
plain|$PASSWORD
base64|$(printf '%s' "$PASSWORD" | base64)
EOF
expect "the README says how the encoded value is made" said "test-tool engine-password URL PASSWORD"
VALUE=$("$TT" engine-password "$SLAVE" "$PASSWORD")
engine encoded --master "$TREE/" --slave "$SLAVE" --slave_password "$VALUE"
expect --show "$WORK/encoded.out" "--slave_password with the value of test-tool engine-password" test "$rc" -eq 0
expect "its backup is the tree" diff -r -x .DAV "$TREE" "$DAV_DIR/data/encoded"
expect_no_leak "--slave_password" "$WORK/encoded.out"
expect_eq "$(grep -hF -- "$VALUE" "$WORK/encoded.out" || true)" "" "--slave_password: the value in no output"

(umask 022 && echo "127.0.0.1 $DAVUSER $PASSWORD" >"$WORK/readable.passwords")
engine readable --master "$TREE/" --slave "${DAV_URL}readable/" --webdav_password_file "$WORK/readable.passwords"
expect_eq "$rc" 26 "a password file others may read: the exit code"
REFUSAL=$(grep -o '"Configuration error: webdav_password_file: [^"]*"' "$WORK/said" | tr -d '"')
[ -n "$REFUSAL" ] || REFUSAL="(the README quotes no refusal of the password file)"
expect --show "$WORK/readable.out" "a password file others may read: refused as the README says" \
  grep -qxF "$REFUSAL" "$WORK/readable.out"

engine missing --master "${DAV_URL}missing/" --slave "$WORK/restored-missing" --webdav_password_file "$DAV.passwords"
expect_eq "$rc" 12 "a restore from a collection that is not there: the exit code"
expect --show "$WORK/missing.out" "a restore from a collection that is not there: the 404 said" \
  grep -q "get attributes failed with 404 Not Found" "$WORK/missing.out"
expect_no_leak "the refused runs" "$WORK"/plain.out "$WORK"/base64.out "$WORK"/readable.out "$WORK"/missing.out
expect_no_leak "the runs' home (logs, cache)" "$TOVRI_HOME"
