#!/bin/bash
# A master or slave meant as an http or https URL that the engine cannot read
# exactly is a configuration error, before any request and before anything is
# made: against the tests' Apache, whose top collection holds other backups
# (important/ with three files, and sub/, writable by the server), each
# malformed URL of the table, as slave (a backup) and as master (a restore
# into a folder that --initdir would make), with --allow_delete, ends 26
# with one line that quotes the URL without its user information and says
# what is wrong; the server gets no request, its top collection stays as it
# was (every item's type, mode and a file's SHA-1), no restore folder is
# made, and the empty working folder stays empty (no local "http" or
# "http:" folder).  No password of a refused URL shows in the output or the
# engine's logs.
# A lenient reading used to take "host:PORTtypo/" for PORT and the top
# collection, drop "?q" and "#f", try ports -1 and 99999, and make local
# folders of "http//..." and "http:/...".
# A path that the server reads as important/ (an escaped "/" that became a
# separator once decoded, "x%2F..%2Fimportant" sent as "x/../important"; an
# empty segment; "." and "..", also escaped) used to overwrite
# important/report.txt in a backup, and a restore, whose listing answered
# with important/'s entries, none below the path asked, ended 0 with
# nothing restored.  An escaped "\" stays escaped: a backup makes the
# collection of that name and leaves important/ alone.
# A blank before the URL (a pasted value's) used to make a local folder
# " http:", and one after it a collection " " below the one meant.
# Where it is in doubt where the user information ends (an "@" after the
# first "/": a path's, or a password's holding "/"), the line quotes no
# address at all: it used to drop everything through the last "@" and
# quote "http://host:80x/dir@x/" as "http://x/", another host.
# A URL without a path names the top collection: a restore from it asks
# for "/" (never an empty path) and brings back what the top holds.
. "$(dirname "$0")/lib.sh"
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
mkdir -p "$WORK/tree/d" "$WORK/cwd"
echo one >"$WORK/tree/f"
echo two >"$WORK/tree/d/g"

start_dav_apache
PORT=${DAV_URL#http://127.0.0.1:}
PORT=${PORT%%/*}
# The server's top collection, with two backups of others in it; its
# workers may write there (and so would have received a misdirected run).
TOP=$DAV_DIR/empty
SEED=$WORK/seed
mkdir -p "$SEED/important/deep" "$SEED/sub"
echo keep >"$SEED/important/a"
echo "the server's own report" >"$SEED/important/report.txt"
head -c 5000 /dev/urandom >"$SEED/important/deep/b"
echo mine >"$SEED/sub/c"
chmod -R a+rwX "$SEED"
chmod a+rwx "$TOP"
# The top as seeded, and no restore or working-folder items: each case is
# judged alone, also after one that wrote.
reset() {
  find "$TOP" -mindepth 1 -delete
  cp -a "$SEED/." "$TOP/"
  rm -rf "$WORK/restore"
  find "$WORK/cwd" -mindepth 1 -delete
}
reset
# Every item below the top: path, type, mode, and the file's SHA-1.
top_items() {
  (cd "$TOP" && find . -mindepth 1 -printf '%P %y %m ' -exec sh -c '[ -f "$1" ] && sha1sum <"$1" || echo' _ {} \; |
    sort)
}
BEFORE=$(top_items)
PASSWORD=Zq7secretPw
# Quick to end even where a run is let through: no waits between retries.
engine() {
  timeout 120 "$ENGINE" --disable_ipc --initdir --allow_delete --cache_path "$WORK/cache" --max_retries 0 \
    --disable_retry_delay "$@"
}

cd "$WORK/cwd"
NOT_DIGITS='its port is not all digits (is a "/" missing after it?)'
SCHEME='it does not begin with "http://" or "https://"'
SLASH='its path holds an escaped "/" (%2F), which a server reads as a separator (no name of a file or folder holds a "/")'
EMPTY='its path holds an empty segment ("//"), which a server reads as one "/"'
DOTS='its path holds a "." or ".." segment (also one escaped as %2E), which a server reads as another collection'
TRAILING='it ends with a blank (a blank that ends a name is written %20)'
# URL | the URL as quoted | the reason
while IFS='|' read -r url shown reason; do
  [ -n "$url" ] || continue
  for role in slave master; do
    if [ "$role" = slave ]; then args=(-m "$WORK/tree/" -s "$url"); else args=(-m "$url" -s "$WORK/restore"); fi
    name="$role $url"
    requests=$(wc -l <"$DAV_LOG")
    set +e
    engine "${args[@]}" >"$WORK/out" 2>&1
    rc=$?
    set -e
    expect_eq "$rc" 26 "$name: the configuration-error exit code"
    expect --show "$WORK/out" "$name: says what is wrong" \
      grep -qxF "Configuration error: $role: the URL \"$shown\" cannot be read: $reason" "$WORK/out"
    expect --show "$WORK/out" "$name: no password in the output" ! grep -qF "$PASSWORD" "$WORK/out"
    expect "$name: no password in the engine's logs" ! grep -rqF "$PASSWORD" "$TOVRI_HOME"
    expect_eq "$(wc -l <"$DAV_LOG")" "$requests" "$name: no request reached the server"
    expect_eq "$(top_items)" "$BEFORE" "$name: the server's top collection is as it was"
    expect "$name: no restore folder made" test ! -e "$WORK/restore"
    expect_eq "$(ls -A)" "" "$name: nothing made in the working folder"
    reset
  done
done <<TABLE
http://127.0.0.1:${PORT}typo/|http://127.0.0.1:${PORT}typo/|$NOT_DIGITS
http://127.0.0.1:${PORT}typo/sub/|http://127.0.0.1:${PORT}typo/sub/|$NOT_DIGITS
http://alice:$PASSWORD@127.0.0.1:${PORT}typo/sub/|http://127.0.0.1:${PORT}typo/sub/|$NOT_DIGITS
http://127.0.0.1:1843x/|http://127.0.0.1:1843x/|$NOT_DIGITS
http://127.0.0.1:${PORT}?q/|http://127.0.0.1:${PORT}?q/|it holds a query ("?"; one that belongs to a name or a password is written %3F)
http://127.0.0.1:${PORT}#f/|http://127.0.0.1:${PORT}#f/|it holds a fragment ("#"; one that belongs to a name or a password is written %23)
http://127.0.0.1:-1/|http://127.0.0.1:-1/|its port is not a number
http://127.0.0.1:99999/|http://127.0.0.1:99999/|its port is outside 1-65535
http://127.0.0.1:/sub/|http://127.0.0.1:/sub/|its port is empty
http:///sub/|http:///sub/|it names no host
http://127.0.0.1:${PORT}/a%zz/|http://127.0.0.1:${PORT}/a%zz/|its path holds a "%" not followed by two hex digits (a "%" itself is written %25)
http//127.0.0.1:${PORT}/x/|http//127.0.0.1:${PORT}/x/|$SCHEME
https//127.0.0.1:${PORT}/x/|https//127.0.0.1:${PORT}/x/|$SCHEME
http:/127.0.0.1:${PORT}/x/|http:/127.0.0.1:${PORT}/x/|$SCHEME
HTTP:127.0.0.1:${PORT}/x/|HTTP:127.0.0.1:${PORT}/x/|$SCHEME
http//alice:$PASSWORD@127.0.0.1:${PORT}/x/|http//127.0.0.1:${PORT}/x/|$SCHEME
http://127.0.0.1:${PORT}/x%2F..%2Fimportant/|http://127.0.0.1:${PORT}/x%2F..%2Fimportant/|$SLASH
http://127.0.0.1:${PORT}/%2Fimportant/|http://127.0.0.1:${PORT}/%2Fimportant/|$SLASH
http://127.0.0.1:${PORT}/important%2F|http://127.0.0.1:${PORT}/important%2F|$SLASH
http://127.0.0.1:${PORT}/x%2F%2E%2E%2Fimportant/|http://127.0.0.1:${PORT}/x%2F%2E%2E%2Fimportant/|$SLASH
http://127.0.0.1:${PORT}//important/|http://127.0.0.1:${PORT}//important/|$EMPTY
http://127.0.0.1:${PORT}/important//|http://127.0.0.1:${PORT}/important//|$EMPTY
http://127.0.0.1:${PORT}/./important/|http://127.0.0.1:${PORT}/./important/|$DOTS
http://127.0.0.1:${PORT}/x/../important/|http://127.0.0.1:${PORT}/x/../important/|$DOTS
http://127.0.0.1:${PORT}/important/./|http://127.0.0.1:${PORT}/important/./|$DOTS
http://127.0.0.1:${PORT}/important/.|http://127.0.0.1:${PORT}/important/.|$DOTS
http://127.0.0.1:${PORT}/x/%2E%2E/important/|http://127.0.0.1:${PORT}/x/%2E%2E/important/|$DOTS
http://127.0.0.1:${PORT}/%2e/important/|http://127.0.0.1:${PORT}/%2e/important/|$DOTS
 http://127.0.0.1:${PORT}/sub/| http://127.0.0.1:${PORT}/sub/|it begins with a blank
 http://alice:$PASSWORD@127.0.0.1:${PORT}/sub/| http://127.0.0.1:${PORT}/sub/|it begins with a blank
http://127.0.0.1:${PORT}/sub/ |http://127.0.0.1:${PORT}/sub/ |$TRAILING
http://127.0.0.1:${PORT}x/dir@x/|http://...|$NOT_DIGITS
http://alice:pa/$PASSWORD@127.0.0.1:${PORT}typo/|http://...|its port is not a number
TABLE

# An escaped "\" is a byte of the collection's name, sent escaped again.
name='slave /x%5C..%5Cimportant/'
engine -m "$WORK/tree/" -s "http://127.0.0.1:$PORT/x%5C..%5Cimportant/" >"$WORK/out" 2>&1 ||
  expect --show "$WORK/out" "$name: the backup succeeds" false
expect "$name: the backup is in the collection of that name" diff -r -x .DAV "$WORK/tree" "$TOP/x\\..\\important"
rm -rf "$TOP/x\\..\\important"
expect_eq "$(top_items)" "$BEFORE" "$name: nothing else changed at the top"
reset

# No path: the top collection, asked for as "/".
requests=$(wc -l <"$DAV_LOG")
engine -m "http://127.0.0.1:$PORT" -s "$WORK/top" >"$WORK/out" 2>&1 ||
  expect --show "$WORK/out" "no path: the restore from the top collection succeeds" false
tail -n +"$((requests + 1))" "$DAV_LOG" >"$WORK/asked"
expect_eq "$(head -n 1 "$WORK/asked" | cut -d' ' -f1,2)" "PROPFIND /" "no path: the first request asks for \"/\""
expect --show "$WORK/asked" "no path: every request names a path from \"/\"" \
  awk '$2 !~ /^\// { bad = 1 } END { exit bad }' "$WORK/asked"
expect "no path: the restore holds what the top collection holds" diff -r -x .DAV "$TOP" "$WORK/top"
expect_eq "$(top_items)" "$BEFORE" "no path: the server's top collection is as it was"
