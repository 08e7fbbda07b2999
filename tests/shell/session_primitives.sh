# The session's retried primitives (test-tool primitive): the back-off
# sequence and the limits of the retry policy, the reports when an endpoint
# gives no session or no object is given, a shutdown that ends a long
# back-off, hashes against sha1sum with the client-used record, directory
# creation counted once, signatures removed with files only, and the copy
# path rules.
. "$(dirname "$0")/lib.sh"

cd "$WORK"
NODELAY=(--disable_retry_delay)
retry_line() { echo "Attempt to $1 failed.  Will retry in $2 seconds."; }

# Fifteen transient failures: fourteen retries with doubling waits up to the
# maximum, then the last result's event, once.
out=$("$TT" primitive --script 'fail:2*15' remove-dir d -- "${NODELAY[@]}")
expected=$(for w in 32 64 128 256 512 512 512 512 512 512 512 512 512 512; do retry_line "remove directory" $w; done
  echo "event 46001: d | scripted failure"; echo "status=-1 calls=15")
expect_eq "$(sed 's/ seconds=.*//' <<<"$out")" "$expected" "fifteen transient failures"

out=$("$TT" primitive --script 'fail:2,fail:2,fail:3,ok' remove-dir d -- "${NODELAY[@]}")
expect_eq "$(sed 's/ seconds=.*//' <<<"$out")" "$(retry_line "remove directory" 32
  retry_line "remove directory" 64; retry_line "remove directory" 128; echo "status=0 calls=4")" "recovery"

for s in 1 5; do
  out=$("$TT" primitive --script "fail:$s" remove-dir d -- "${NODELAY[@]}")
  expect_eq "$(sed 's/ seconds=.*//' <<<"$out")" "event 46001: d | scripted failure
status=-1 calls=1" "suggestion $s is not retried"
done

out=$("$TT" primitive --script 'fail:3*173' remove-dir d -- "${NODELAY[@]}")
expect_eq "$(grep -c '^Attempt to remove directory failed' <<<"$out")" 172 "extended retries"
expect_eq "$(tail -1 <<<"$out" | sed 's/ seconds=.*//')" "status=-1 calls=173" "the 173rd failure is reported"

# Reports without an attempt, or without an endpoint event.
expect_eq "$("$TT" primitive --script nosession remove-dir d -- | sed 's/ seconds=.*//')" "event 46001: 
status=-1 calls=0" "no session"
expect_eq "$("$TT" primitive --null remove-dir d -- | sed 's/ seconds=.*//')" "event 46043 eng: 
status=-1 calls=0" "no object"
out=$("$TT" primitive --script 'bare:2*15' remove-file a/f -- "${NODELAY[@]}")
expect_eq "$(tail -2 <<<"$out" | sed 's/ seconds=.*//')" "event 53001: a/f
status=-1 calls=15" "failures without an event"

# A shutdown request ends a 512-second back-off at once.
start=$(date +%s.%N)
out=$("$TT" primitive --script 'fail:2*3' --shutdown-after 1 remove-dir d -- --min_retry_time 512 \
  --max_retry_time 512)
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
expect_eq "$(tail -1 <<<"$out" | sed 's/ calls=.*//')" "status=-1" "shutdown during the back-off"
leave_out_under_sanitizer "the time a shutdown takes (a program starts slowly there)" ||
  [ "$(echo "$elapsed < 2.5" | bc)" = 1 ] || fail "the back-off outlived the shutdown: ${elapsed}s"
! grep -q '^Attempt to' <<<"$out" || fail "a retry was granted after the shutdown"

# Hashes of a local file against sha1sum, whole and of a prefix; the
# client-used record of a local slave counts every byte.
mkdir r
head -c $((1048576 + 1)) /dev/urandom >r/f
for n in 0 1 $((1048576 - 1)) 1048576 $((1048576 + 1)); do
  out=$("$TT" primitive --local r hash f $n --)
  expect_eq "$(sed -n 's/^hash=//p' <<<"$out")" "$(head -c $n r/f | sha1sum | cut -d' ' -f1)" "hash of $n bytes"
done
out=$("$TT" primitive --local r hash f --)
expect_eq "$(sed -n 's/^hash=//p' <<<"$out")" "$(sha1sum <r/f | cut -d' ' -f1)" "hash of the file"
head -c 1000000 /dev/urandom >r/g
out=$("$TT" primitive --local r hash g --client-used -- --client_used)
expect_eq "$(sed -n 's/^hash=//p;s/^client_used=//p' <<<"$out")" "$(sha1sum <r/g | cut -d' ' -f1)
0,-1,1000000" "hash and client-used record"

# A directory's bytes count as changed only when it was made.
out=$("$TT" primitive --local r create-dir new --)
expect_eq "$(sed 's/ calls=.*//' <<<"$out")" "changed_bytes=4096
status=0" "directory created"
[ -d r/new ] || fail "no directory made"
out=$("$TT" primitive --local r create-dir new --)
expect_eq "$(sed 's/ calls=.*//' <<<"$out")" "changed_bytes=0
status=69" "directory already there"

# Removing a file removes its signatures; removing a link leaves them.
ZERO=$(printf '%040d' 0)
"$TT" sigcache sig write r/f 0 4096 "$ZERO" write r/l 0 4096 "$ZERO" >/dev/null
mkdir r/r && mv r/f r/r/f && ln -s f r/r/l
[ -f sig/r/f ] && [ -f sig/r/l ] || fail "no signatures written"
"$TT" primitive --local r --sigroot sig remove-file r/l -- >/dev/null
[ ! -L r/r/l ] || fail "link not removed"
[ -f sig/r/l ] || fail "a link's removal took signatures"
"$TT" primitive --local r --sigroot sig remove-file r/f -- >/dev/null
[ ! -e r/r/f ] || fail "file not removed"
[ ! -e sig/r/f ] || fail "the removed file's signatures remain"

# Copy paths.
out=$("$TT" primitive paths 'a//b///c' 0 -- --change_list /cl)
expect_eq "$(sed -n 's/^signature_path=//p;s/^change_list_path=//p' <<<"$out")" "a/b/c
/cl/a/b/c" "copy paths"
out=$("$TT" primitive --sigroot sig paths f 10485760 -- --parallel_intra_file_resync)
expect_eq "$(sed -n 's/^subfile_patching=//p;s/^want_parallel=//p' <<<"$out")" "yes
yes" "sub-file window and parallel wish"
echo ok
