# The peer-verification default for the old distributions (Red Hat Enterprise
# Linux and CentOS up to 5.6, Debian up to 5): "os_ssl_verify_peer" is 0 there
# and 1 elsewhere; "ssl_verify_peer" is never turned off by it (absent, "1"
# and "0" stay as they were), and an old host raises the warning.
. "$(dirname "$0")/lib.sh"

while IFS='|' read -r product version stored os; do
  [ -z "$product$version" ] && [ -z "$os" ] && continue
  if [ "$stored" = "-" ]; then
    out=$("$TT" ssl-default "$product" "$version")
    want_stored="(absent)"
  else
    out=$("$TT" ssl-default "$product" "$version" --stored "$stored")
    want_stored=$stored
  fi
  warning=no
  [ "$os" = 0 ] && warning=yes
  expect_eq "$out" "$(printf 'os_ssl_verify_peer=%s\nssl_verify_peer=%s\nwarning=%s' "$os" "$want_stored" "$warning")" \
    "[$product] [$version] stored [$stored]"
done <<'TABLE'
Red Hat Enterprise Linux Server|5.6|-|0
Red Hat Enterprise Linux Server|5.6|1|0
Red Hat Enterprise Linux Server|5.7|-|1
Red Hat Enterprise Linux Server|6.0|-|1
Red Hat Enterprise Linux Server|5.6.1|-|1
Red Hat Enterprise Linux Server|4.9|0|0
RedHat Enterprise Linux|5.0|-|0
CentOS|5|1|0
CentOS|6.4|-|1
CentOS| 5.2|-|0
Debian|5|-|0
Debian|5.0.4|-|1
Debian|6.0|1|1
Debian|4.0|yes|0
Cent|5|-|1
centos|5|-|1
OS X|10.7.5|-|1
GNU/Linux|12|-|1
TABLE
echo ok
