#!/bin/bash
# A WebDAV server that cannot be reached, as the README's paragraph below
# its table of exit codes says ("A server that cannot be reached ..."): a
# port where nothing listens on loopback, and https:// to a server that
# speaks plain http. With a small --max_retries and --min_retry_time the run
# asks again as often as it was told, each new try beginning with the line
# the README quotes (with --initdir first to make the folder, then to read
# it), and ends with the exit code the README gives, which its table's row
# names too; with --max_retries 0 it ends after its first try, before the
# default wait of 32 s would be over. A restore from such a server ends so
# as well, naming its source.
. "$(dirname "$0")/lib.sh"
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/tree"
echo data >"$WORK/tree/f"

# The README's paragraph, as one line, and what it says.
awk '/^A server that cannot be reached/ { inside = 1 } inside && /^$/ { exit } inside' "$SRC/README.md" |
  awk '{ printf "%s%s", (NR > 1 ? " " : ""), $0 } END { print "" }' >"$WORK/said"
[ -s "$WORK/said" ] && [ "$(wc -w <"$WORK/said")" -gt 1 ] ||
  fail "the README has no paragraph on a server that cannot be reached"
CODE=$(grep -o 'The run then ends with [0-9]*' "$WORK/said" | grep -o '[0-9]*$' || true)
[ -n "$CODE" ] || fail "the README's paragraph gives no exit code: $(cat "$WORK/said")"
expect "the README's table gives $CODE to a server that cannot be reached" \
  eval 'grep "^| $CODE |" "$SRC/README.md" | grep -qF "a server that cannot be reached"'
quoted() {  # OPERATION: the README's retry line of OPERATION, with N for the wait
  { grep -o "\"Attempt to $1 failed\.  Will retry in N seconds\.\"" "$WORK/said" || true; } | head -n 1 | tr -d '"'
}
GET_LINE=$(quoted "get attributes")
INIT_LINE=$(quoted "initialize directory")
expect "the README quotes the retry line of the attribute fetch" test -n "$GET_LINE"
expect "the README quotes the retry line of the folder's making" test -n "$INIT_LINE"
expect "the README gives the small retries the test makes" grep -qF -- '`--max_retries 1 --min_retry_time 1`' "$WORK/said"

# A loopback port where nothing listens: a socket holds it bound and never
# listens (a connection to it is refused) for the whole test, so that no
# server of this test or of another can take it meanwhile.
python3 -c 'import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(3600)' >"$WORK/port" &
HOLDER=$!
trap 'kill "$HOLDER" 2>/dev/null || true' EXIT
wait_until 120 test -s "$WORK/port" || fail "no loopback port could be held"
PORT=$(cat "$WORK/port")
REFUSED=http://127.0.0.1:$PORT/dav/backup/
start_storage_server
PLAIN=https://${STORE_URL#http://}backup/

# case | arguments | retry lines of the fetch | of the folder's making | the line that ends it
# (--min_retry_time 1: each wait is 2 s)
while IFS='|' read -r name args fetches makes last; do
  [ -n "$name" ] || continue
  read -r -a words <<<"$args"
  rc=0
  start=$SECONDS
  timeout 300 "$BIN/TovriHarbor_Sync" --disable_ipc "${words[@]}" >"$WORK/$name.out" 2>&1 </dev/null || rc=$?
  took=$((SECONDS - start))
  expect --show "$WORK/$name.out" "$name: the exit code the README gives" test "$rc" -eq "$CODE"
  expect_eq "$(grep -cxF "${GET_LINE/ N / 2 }" <(sed 's/^[A-Za-z_.]*:[0-9]* //' "$WORK/$name.out") || true)" \
    "$fetches" "$name: the tries again of the attribute fetch"
  expect_eq "$(grep -cxF "${INIT_LINE/ N / 2 }" <(sed 's/^[A-Za-z_.]*:[0-9]* //' "$WORK/$name.out") || true)" \
    "$makes" "$name: the tries again of the folder's making"
  expect --show "$WORK/$name.out" "$name: says [$last]" grep -qF -- "$last" "$WORK/$name.out"
  [ "$fetches$makes" != 00 ] ||
    expect "$name: ends before a first default wait would be over (${took} s)" test "$took" -lt 32
done <<EOF
refused, no retries|--max_retries 0 --master $WORK/tree/ --slave $REFUSED|0|0|Cannot read the destination $REFUSED
refused|--max_retries 1 --min_retry_time 1 --master $WORK/tree/ --slave $REFUSED|1|0|Cannot read the destination $REFUSED
refused, --initdir|--max_retries 1 --min_retry_time 1 --initdir --master $WORK/tree/ --slave $REFUSED|1|1|Cannot read the destination $REFUSED
refused, a restore|--max_retries 1 --min_retry_time 1 --master $REFUSED --slave $WORK/restored|1|0|Cannot read the source $REFUSED
https to plain http|--max_retries 1 --min_retry_time 1 --master $WORK/tree/ --slave $PLAIN|1|0|Cannot read the destination $PLAIN
EOF
expect "nothing restored" test ! -e "$WORK/restored"
FOLDER_LINE=$({ grep -o '"The destination folder could not be created"' "$WORK/said" || true; } | tr -d '"')
expect "the README quotes the folder's failure" test -n "$FOLDER_LINE"
expect --show "$WORK/refused, --initdir.out" "refused, --initdir: says [$FOLDER_LINE]" \
  grep -qF -- "${FOLDER_LINE:-?}" "$WORK/refused, --initdir.out"
