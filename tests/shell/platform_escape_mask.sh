# URL escaping and password masking as a shell sees them.
. "$(dirname "$0")/lib.sh"

expect_eq "$("$TT" escape component 'a b/@')" "a%20b%2f%40" "component escape"
expect_eq "$("$TT" escape path 'a b/@')" "a%20b/%40" "path escape"
expect_eq "$("$TT" escape filename 'a b/@')" "a b%2f@" "file-name escape"
for kind in path component filename; do
  expect_eq "$("$TT" escape $kind "$(printf 'x\r\ny')")" "x%0d%0ay" "$kind escape of CR LF"
done
expect_eq "$("$TT" escape unescape 'a%20b%2F%40')" "a b/@" "unescape"
set +e
"$TT" escape unescape 'bad%4' >/dev/null 2>&1; rc=$?
set -e
expect_eq "$rc" 1 "malformed unescape"

# Credentials round trip through the URI splitter.
expect_eq "$("$TT" decomposeuri 'https://us%40er:p%3aw@dav.example:8443/a%20b' unescape | paste -sd'|')" \
  "https|us@er|p:w|dav.example:8443|/a b" "decomposed URI"

line=$("$TT" mask TovriHarbor_Sync --master=https://u:hunter2@dav.example/home \
  --master_password=c2VjcmV0 --slave_password '"two words"' -trustpass 'a`' 'b' \
  --vsphereupass=x1 --vmpassword y2 --thpassword=z3 --verbose)
expect_eq "$line" "TovriHarbor_Sync --master=https://u:XXX@dav.example/home --master_password=XXX \
--slave_password XXX -trustpass XXX --vsphereupass=XXX --vmpassword XXX --thpassword=XXX --verbose" "masked line"
echo ok
