# Application directories as the environment, the user and overrides make
# them. test-tool acts as the program "TovriHarbor" (TESTTOOL_APPNAME changes that).
. "$(dirname "$0")/lib.sh"
# The folders without a test home: test-tool only prints them (as root the
# machine's), and what it files goes to the dot-folder of HOME=$D below.
unset TOVRI_HOME

NOBODY=65534
UTT=$(user_tt)
as_user() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=$NOBODY --regid=$NOBODY --clear-groups "$@"
  else
    "$@"
  fi
}
D=$WORK/home
mkdir -p "$D"

# Private directory of a non-root user: the dot-folder in HOME.
expect_eq "$(HOME=$D as_user "$UTT" dirs private)" "$D/.TovriHarbor" "non-root private"
expect_eq "$(HOME=$D/ as_user "$UTT" dirs private)" "$D/.TovriHarbor" "trailing / of HOME"
expect_eq "$(HOME= as_user "$UTT" dirs private)" "" "empty HOME"
expect_eq "$(HOME= as_user "$UTT" dirs cache)" "/cache" "empty HOME cache"
expect_eq "$(HOME=$D as_user "$UTT" dirs logging)" "$D/.TovriHarbor	user" "non-root logging"
expect_eq "$(HOME=$D as_user "$UTT" dirs cache)" "$D/.TovriHarbor/cache" "non-root cache"
expect_eq "$(HOME=$D as_user "$UTT" dirs certs)" "$D/.TovriHarbor" "non-root certs"
# Without HOME the account entry gives the home directory.
uid=$(as_user id -u)
home=$(getent passwd "$uid" | cut -d: -f6)
home=${home%/}
expect_eq "$(as_user env -u HOME "$UTT" dirs private)" "$home/.TovriHarbor" "home from account"
expect_eq "$(HOME=$D TESTTOOL_APPNAME=Other as_user "$UTT" dirs private)" "$D/.Other" "own name"
expect_eq "$(HOME=$D as_user "$UTT" dirs --name Named private)" "$D/.Named" "given name"

if [ "$(id -u)" = 0 ]; then
  expect_eq "$(HOME=$D "$TT" dirs private)" "/etc/TovriHarbor" "root private"
  expect_eq "$(HOME=$D "$TT" dirs cache)" "/var/cache/TovriHarbor" "root cache"
  expect_eq "$(HOME=$D "$TT" dirs logging)" "/var/log/TovriHarbor	system" "root logging"
  expect_eq "$(HOME=$D "$TT" dirs certs)" "/etc/TovriHarbor" "root certs"
  # An override wins for its own name, also for root; the empty name is another key.
  o="--override TovriHarbor=/opt/x"
  expect_eq "$("$TT" dirs $o --name TovriHarbor private)" "/opt/x" "override private"
  expect_eq "$("$TT" dirs $o --name TovriHarbor logging)" "/opt/x	user" "override logging"
  expect_eq "$("$TT" dirs $o --name TovriHarbor certs)" "/opt/x" "override certs"
  expect_eq "$("$TT" dirs $o --name TovriHarbor cache)" "/opt/x/cache" "override cache"
  expect_eq "$("$TT" dirs $o private)" "/etc/TovriHarbor" "override is keyed by name"
fi
expect_eq "$("$TT" dirs cache /Volumes/c)" "/Volumes/c/cache" "cache below base, empty name"
expect_eq "$("$TT" dirs --name TovriHarbor cache /Volumes/c)" "/Volumes/c/TovriHarbor/cache" "named cache"

# Application directory: the executable's, or KAPPDIR.
expect_eq "$(KAPPDIR=/x "$TT" dirs config)" "/x/config" "KAPPDIR config"
expect_eq "$(KAPPDIR=/x/ "$TT" dirs scripts)" "/x/scripts" "KAPPDIR scripts"
expect_eq "$(KAPPDIR=/x "$TT" dirs exe-name)" "TovriHarbor" "name unaffected by KAPPDIR"
expect_eq "$(env -u KAPPDIR "$TT" dirs exe-dir)" "$(cd "$(dirname "$TT")" && pwd -P)" "exe dir"
expect_eq "$(env -u KAPPDIR "$TT" dirs config)" "$(cd "$(dirname "$TT")" && pwd -P)/config" "config"
expect_eq "$(cd "$WORK" && "$TT" dirs cwd)" "$(cd "$WORK" && pwd -P)" "cwd"

# Filed messages: each run starts the file afresh; the file is private.
chmod 0711 "$WORK"
chown $NOBODY:$NOBODY "$D" 2>/dev/null || true
HOME=$D as_user "$UTT" filed "first run" "second line"
HOME=$D as_user "$UTT" filed --plain "next run"
f=$D/.TovriHarbor/filedmessages
expect_eq "$(cat "$f")" "next run" "file started afresh"
expect_eq "$(stat -c %a "$f")" "600" "file mode"
HOME=$D as_user "$UTT" filed "stamped"
grep -qE '^stamped @ [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{6})?$' "$f" \
  || fail "stamp: $(cat "$f")"
# A private directory that can't be created: messages dropped, no failure.
HOME=/proc/none as_user "$UTT" filed "dropped" || fail "filing into nowhere failed"
echo ok
