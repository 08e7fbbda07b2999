#!/bin/bash
# --check_hashes against a stock Apache, which keeps no hashes of its files:
# the server's files are read and hashed, so an unchanged tree is found
# equal (a second run sends no data, a --diff_only run exits 0) while a file
# changed behind the same size and time is found and sent again, alone; a
# restore from the server compares the same way.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN

start_dav_apache
TREE=$WORK/tree
mkdir -p "$TREE/sub"
for size in 0 1 4096 1500000; do head -c "$size" /dev/urandom >"$TREE/f$size"; done
head -c 3000 /dev/urandom >"$TREE/sub/inner"
find "$TREE" -exec touch -h -d @1500000000 {} +

# sync NAME ARGS...: one engine run, its output in $WORK/NAME.out, its exit
# code in $WORK/NAME.rc; the server's requests during it in $WORK/NAME.log.
sync() {
  local name=$1 rc=0 mark
  shift
  mark=$(wc -l <"$DAV_LOG")
  timeout 600 "$SYNC" --disable_ipc "$@" >"$WORK/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$WORK/$name.rc"
  tail -n +"$((mark + 1))" "$DAV_LOG" >"$WORK/$name.log"
}
summary() { grep -o 'Sync complete: .*' "$WORK/$1.out" | sed 's/ *$//'; }
count() { awk -v m="$2" '$1 == m' "$WORK/$1.log" | wc -l; }

sync first -m "$TREE/" -s "${DAV_URL}dst/" --check_hashes
expect_eq "$(cat "$WORK/first.rc")" 0 "first backup exits 0"
expect_eq "$(count first PUT)" 5 "first backup sends every file"

for run in second third; do
  sync "$run" -m "$TREE/" -s "${DAV_URL}dst/" --check_hashes
  expect_eq "$(cat "$WORK/$run.rc")" 0 "$run --check_hashes run exits 0"
  expect --show "$WORK/$run.log" "$run --check_hashes run sends no data" [ "$(count "$run" PUT)" -eq 0 ]
  expect --show "$WORK/$run.out" "$run --check_hashes run syncs nothing" \
    [ "$(summary "$run")" = "Sync complete: 7 processed, 0 synced, 0 deleted" ]
  expect --show "$WORK/$run.out" "$run --check_hashes run finds no hash difference" \
    ! grep -q "hashes differ" "$WORK/$run.out"
done

sync same -m "$TREE/" -s "${DAV_URL}dst/" --check_hashes --diff_only
expect --show "$WORK/same.out" "--diff_only --check_hashes on identical trees exits 0" \
  [ "$(cat "$WORK/same.rc")" -eq 0 ]

# One byte changed behind the same size and time: only the hashes tell.
flip_byte "$TREE/sub/inner" 1000
touch -d @1500000000 "$TREE/sub/inner"
sync changed -m "$TREE/" -s "${DAV_URL}dst/" --check_hashes --diff_only
expect --show "$WORK/changed.out" "--diff_only --check_hashes finds the changed file (exit 65)" \
  [ "$(cat "$WORK/changed.rc")" -eq 65 ]
expect --show "$WORK/changed.out" "the diff names the changed file" grep -q "modifying regular file sub/inner .*masterhash" \
  "$WORK/changed.out"
sync mend -m "$TREE/" -s "${DAV_URL}dst/" --check_hashes
# (a file that is replaced is sent to a temporary beside it, then moved over it)
expect_eq "$(awk '$1 == "PUT" {print $2}' "$WORK/mend.log" | sed 's/\.krand\.0\.[0-9a-f]*$//' | sort -u)" \
  "/dav/dst/sub/inner" "only the changed file is sent"
expect "the server holds the changed file" cmp -s <(curl -sS "${DAV_URL}dst/sub/inner") "$TREE/sub/inner"

# A restore compares the server's files with the local ones the same way.
mkdir "$WORK/restore"
sync restore -m "${DAV_URL}dst/" -s "$WORK/restore/"
expect "restore equals the tree" diff -r "$TREE" "$WORK/restore"
sync again -m "${DAV_URL}dst/" -s "$WORK/restore/" --check_hashes --diff_only
expect --show "$WORK/again.out" "--diff_only --check_hashes restore of identical trees exits 0" \
  [ "$(cat "$WORK/again.rc")" -eq 0 ]
echo done
