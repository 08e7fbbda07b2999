# The session's worker loop over a synthetic tree (test-tool session walk):
# every item completes exactly once and the tree empties, with one thread and
# with ten; run limits shut the walk down; a failed root ends the process
# with 28 and a failed item does not; listed names that cannot be items are
# refused; an assertion with the work lock released dumps only its own item;
# the tree (and so memory) follows the read-ahead threshold, not the size of
# the walk.
. "$(dirname "$0")/lib.sh"

cd "$WORK"
mkdir m s
E=(--master m --slave s)

# KEY OUTPUT: the value of KEY= in OUTPUT
value() { sed -n "s/^$1=//p" <<<"$2"; }

for threads in 10 1; do
  out=$("$TT" session walk --dirs 100 --files 1000 -- "${E[@]}" --threads "$threads") || fail "walk, $threads threads"
  expect_eq "$(value result "$out")" complete "result, $threads threads"
  expect_eq "$(value completed_items "$out")" 100101 "completed items, $threads threads"
  expect_eq "$(value twice "$out")" 0 "items completed twice, $threads threads"
  for key in nodes_in_tree leaves_in_tree dirs_in_tree; do
    expect_eq "$(value $key "$out")" 0 "$key after the walk, $threads threads"
  done
done
out=$("$TT" session walk --dirs 20 --files 50 --slave missing -- "${E[@]}" --threads 4) || fail "walk, slave missing"
expect_eq "$(value completed_items "$out") $(value nodes_in_tree "$out")" "1021 0" "walk with the slave missing"

out=$("$TT" session walk --dirs 1 --files 10 -- "${E[@]}" --threads 1 --max_sync_files 3)
expect_eq "$(value result "$out") $(value completed_files "$out")" "shutdown 3" "max_sync_files 3"

set +e
"$TT" session walk --dirs 3 --files 10 --fail . -- "${E[@]}" --threads 4 >/dev/null 2>&1
rc=$?
set -e
expect_eq "$rc" 28 "a failed root ends the process"
out=$("$TT" session walk --dirs 3 --files 10 --fail d00001/f0000002 -- "${E[@]}" --threads 4 2>/dev/null)
expect_eq "$(value result "$out") $(value completed_items "$out")" "complete 34" "a failed file"

for name in .. a/b . ''; do
  out=$("$TT" session walk --dirs 3 --files 10 --bad-name "$name" -- "${E[@]}" --threads 2)
  expect_eq "$(value result "$out") $(value refused_names "$out") $(value completed_items "$out")" \
    "complete 1 34" "bad name [$name]"
done

set +e
"$TT" session walk --dirs 3 --files 10 --assert-unlocked d00001/f0000002 -- "${E[@]}" --threads 4 \
  >/dev/null 2>"$WORK/err"
rc=$?
set -e
expect_eq "$rc" 134 "assertion with the work lock released"
grep -qx 'notice 232 d00001/f0000002' "$WORK/err" || { cat "$WORK/err" >&2; fail "notice 232 names the item"; }
expect_eq "$(grep -c '^notice 23[2]' "$WORK/err")" 1 "only the item itself is dumped"

# memory follows the read-ahead threshold
/usr/bin/time -f %M -o "$WORK/small.kb" "$TT" session walk --dirs 100 --files 1000 -- "${E[@]}" --threads 10 >/dev/null
out=$(/usr/bin/time -f %M -o "$WORK/large.kb" "$TT" session walk --dirs 1000 --files 1000 -- "${E[@]}" \
  --threads 10 --directory_read_ahead_threshold 1000)
expect_eq "$(value completed_items "$out") $(value twice "$out")" "1001001 0" "walk of a million items"
[ "$(value nodes_max "$out")" -le 10000 ] || fail "nodes_max $(value nodes_max "$out") above 10000"
small=$(cat "$WORK/small.kb")
large=$(cat "$WORK/large.kb")
leave_out_under_sanitizer "peak memory (freed memory waits in the address sanitizer's quarantine)" || [ "$large" -le $((small + 32768)) ] || fail "peak RSS ${large} kB against ${small} kB for the smaller walk"
echo OK
