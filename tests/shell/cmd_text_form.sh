# Command objects: the exact bytes of the text form, and reading it back.
. "$(dirname "$0")/lib.sh"

"$TT" cmd serialize X b=2 a=1 a=0 >"$WORK/out"
printf '1.0\nX\na=1\na=0\nb=2\n' >"$WORK/expected"
cmp "$WORK/out" "$WORK/expected" || fail "text form: $(od -c "$WORK/out")"

# Byte order of keys, "=" inside values, a line feed in a value becomes a blank,
# a carriage return passes.
"$TT" cmd serialize status_report 'z=a=b' 'B=x
y' $'a=cr\r' 'B=2' >"$WORK/out"
printf '1.0\nstatus_report\nB=x y\nB=2\na=cr\r\nz=a=b\n' >"$WORK/expected"
cmp "$WORK/out" "$WORK/expected" || fail "text form: $(od -c "$WORK/out")"

"$TT" cmd serialize '' >"$WORK/out"
cmp "$WORK/out" <(printf '1.0\n\n') || fail "empty command: $(od -c "$WORK/out")"

# Reading back what was written.
"$TT" cmd serialize KEvent event_code=223 1=push 1=again >"$WORK/text"
expect_eq "$("$TT" cmd parse <"$WORK/text")" "name KEvent
1=push
1=again
event_code=223" "round trip"
expect_eq "$("$TT" cmd name <"$WORK/text")" "KEvent" "name line"

# Edge cases: a line without "=" ends the pairs, a carriage return stays in the
# value, a bad version line or a name without line feed is rejected.
expect_eq "$(printf '1.0\nX\na=1\nnote\nb=2\n' | "$TT" cmd parse)" "name X
a=1" "line without ="
expect_eq "$(printf '1.0\nX\nk=v\r\n' | "$TT" cmd parse)" 'name X
k=v\r' "carriage return in value"
expect_eq "$(printf '1.0\nX\nk=v' | "$TT" cmd parse)" "name X" "last line without line feed"
for bad in '1.1\nX\nk=v\n' '1.0\r\nX\nk=v\n' '1.0\nX' ''; do
  if printf "$bad" | "$TT" cmd parse >/dev/null 2>&1; then fail "accepted: $bad"; fi
  expect_eq "$(printf "$bad" | "$TT" cmd name)" "" "name of rejected text"
done
echo ok
