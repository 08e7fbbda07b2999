#!/bin/bash
# Refusals of a stock Apache that no retry can change, with default options:
# a wrong password (401) fails the run at once; in a backup of a tree with a
# path longer than the server can map (403) and a 255-byte name whose
# properties Apache cannot store (a PROPPATCH answered 207 with 500 inside),
# each of the two items fails with its status, property and reason and the
# resource in the log, after at most four attempts, while the rest of the
# tree arrives; each run ends within a minute, and the password shows up in
# none of the engine's output and files.
. "$(dirname "$0")/lib.sh"
PW=Pw-3f9e1c-secret
WRONG=Wrong-7d2a-secret
# A long folder name gives the server's paths room to grow past the limit
# while the same tree's local paths stay below it.
DAV_NAME=apache-folder-with-a-name-long-enough start_dav_apache --auth "bob:$PW"
export KAPPDIR=$BIN
SYNC=$BIN/TovriHarbor_Sync
HOSTPORT=${DAV_URL#http://}
run() {  # NAME PASSWORD: a backup of $WORK/t to dst/; its exit status in RC, its time in TOOK
  local start=$SECONDS
  set +e
  timeout 900 "$SYNC" -m "$WORK/t/" -s "http://bob:$2@${HOSTPORT}dst/" --initdir --disable_ipc \
    --no_hardlink_support >"$WORK/$1.out" 2>&1
  RC=$?
  set -e
  TOOK=$((SECONDS - start))
  echo "$1: the run took $TOOK s"
}
# Requests of METHOD to paths starting with PREFIX in Apache's log.
requests() { awk -v m="$1" -v p="$2" '$1 == m && index($2, p) == 1' "$DAV_LOG" | wc -l; }

mkdir -p "$WORK/t/sub"
echo plain >"$WORK/t/plain"
echo inner >"$WORK/t/sub/inner"

# ---- a wrong password
run wrong "$WRONG"
expect_eq "$RC" 12 "wrong password: the run fails"
expect --show "$WORK/wrong.out" "wrong password: the log names the status and the resource" \
  grep -q "get attributes failed with .*(HTTP 401) (3000) for '/dav/dst'" "$WORK/wrong.out"
attempts=$(grep -c "get attributes failed with .*(HTTP 401) (3000) for '/dav/dst'" "$WORK/wrong.out" || true)
expect --show "$WORK/wrong.out" "wrong password: at most four attempts ($attempts)" test "$attempts" -le 4
expect --show "$WORK/wrong.out" "wrong password: no retry waited for" ! grep -q "Will retry in" "$WORK/wrong.out"
expect "wrong password: the run ends within a minute ($TOOK s)" test "$TOOK" -lt 60

# ---- a path too long for the server, a name whose properties it cannot keep
# The folders stay below the server's limit; the file in the deepest one
# passes it, and its local path stays below the local limit.
local_prefix=$WORK/t/
server_prefix=$DAV_DIR/data/dst/
folder=$(python3 -c 'print("d" * 200)')
deep=
while [ $((${#server_prefix} + ${#deep} + 201)) -lt 4000 ]; do deep=$deep$folder/; done
leaf=$(python3 -c 'import sys; print("f" * (4090 - int(sys.argv[1])))' "$((${#local_prefix} + ${#deep}))")
[ $((${#server_prefix} + ${#deep} + ${#leaf})) -gt 4096 ] || fail "the long path would fit on the server"
mkdir -p "$WORK/t/$deep"
echo far >"$WORK/t/$deep$leaf"
name=$(python3 -c 'print("n" * 255)')
echo long >"$WORK/t/$name"
run hard "$PW"
expect_eq "$RC" 12 "hard cases: the run fails"
expect --show "$WORK/hard.out" "too long a path: the log names the status and the resource" \
  grep -q "Upload of /dav/dst/$deep$("$TT" utils replacement-name "$leaf") failed: Forbidden (403)" "$WORK/hard.out"
expect --show "$WORK/hard.out" \
  "unkept properties: the log names the properties, the status, the reason and the resource" \
  grep -q "set attributes failed with not set: .*File[A-Za-z]*: 500 .*(Could not open the property database.).* for '/dav/dst/$("$TT" utils replacement-name "$name")'" \
  "$WORK/hard.out"
attempts=$(requests PUT "/dav/dst/$deep")
expect "too long a path: at most four attempts ($attempts)" test "$attempts" -le 4
attempts=$(requests PROPPATCH "/dav/dst/$("$TT" utils replacement-name "$name")")
expect "unkept properties: at most four attempts ($attempts)" test "$attempts" -le 4
expect "hard cases: the run ends within a minute ($TOOK s)" test "$TOOK" -lt 60
for f in plain sub/inner; do
  expect "hard cases: $f arrived" cmp "$WORK/t/$f" "$DAV_DIR/data/dst/$f"
done

# ---- no password anywhere
for secret in "$PW" "$WRONG"; do
  expect "no password in the engine's output and files" ! grep -rqF -- "$secret" "$WORK/wrong.out" "$WORK/hard.out" "$HOME"
done
