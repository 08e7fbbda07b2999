# Time zone, local time and OS description as other processes see them.
. "$(dirname "$0")/lib.sh"

# POSIX rules need no time-zone database: offset is minutes east of UTC, the
# flag says whether the zone has a daylight-saving rule at all.
expect_eq "$(TZ=PST8PDT "$TT" timezone)" "-480,1" "UTC-8 with DST"
expect_eq "$(TZ=CET-1 "$TT" timezone)" "60,0" "UTC+1 without DST"
expect_eq "$(TZ=IST-5:30 "$TT" timezone)" "330,0" "UTC+5:30"
expect_eq "$(TZ=UTC0 "$TT" timezone)" "0,0" "UTC"
# With the time-zone database: the rules in force this year count, not those
# a zone dropped (India's daylight saving of the 1940s).
if [ -e /usr/share/zoneinfo/Asia/Kolkata ]; then
  expect_eq "$(TZ=Asia/Kolkata "$TT" timezone)" "330,0" "India"
  expect_eq "$(TZ=America/New_York "$TT" timezone)" "-300,1" "New York"
fi

expect_eq "$(TZ=UTC0 "$TT" localtime 1488877501)" "03/07/2017 09:05:01" "local time"
expect_eq "$(TZ=PST8PDT "$TT" localtime 1488877501)" "03/07/2017 01:05:01" "local time west"
now=$(TZ=UTC0 "$TT" localtime)
[[ $now =~ ^[0-9]{2}/[0-9]{2}/[0-9]{4}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "now: $now"

# The OS description comes from os-release, without running any command.
out=$("$TT" osinfo)
expect_eq "$(sed -n 's/^family=//p' <<<"$out")" "Mac" "family"
expect_eq "$(sed -n 's/^machine=//p' <<<"$out")" "$(uname -m)" "machine"
. /etc/os-release
expect_eq "$(sed -n 's/^version=//p' <<<"$out")" "${VERSION_ID:-}" "version"
# The product name loses its first word ("Debian GNU/Linux" -> "GNU/Linux").
product=${NAME:-}
[[ $product == *" "* ]] && product=${product#* }
expect_eq "$(sed -n 's/^product=//p' <<<"$out")" "$product" "product"

expect_eq "$("$TT" bytes 1536)" "1.50 KB" "bytes to text"
expect_eq "$("$TT" bytes '2 GB')" "2147483648" "text to bytes"
expect_eq "$("$TT" base64 'user:pa ss')" "$(printf %s 'user:pa ss' | base64 -w0)" "base64"
echo ok
