#!/bin/bash
# scripts/check-confined, the suite's confinement check: a command gets a
# TMPDIR of its own (a fresh folder in the caller's, with its mode); what the
# command leaves there is named and fails the run, and the caller's TMPDIR
# is left as it was found either way; a failing command keeps its status.
# As root over overlays: a path written in /etc, or a file left in /dev/shm,
# is named and never reaches the machine. As root, a caller's TMPDIR that
# the users the tests act as cannot search is warned of first, and the
# command runs all the same.
. "$(dirname "$0")/lib.sh"
CC=$SRC/scripts/check-confined
CALLER=$WORK/tmp
chmod 0711 "$WORK"  # the users the suite acts as reach the caller's TMPDIR through it
mkdir -m 0751 "$CALLER"
confined() {  # COMMAND...: its status; its lines in $WORK/out
  local status=0
  TMPDIR=$CALLER "$CC" "$@" >"$WORK/out" 2>&1 || status=$?
  echo "$status"
}
said() { grep -qxF -- "$1" "$WORK/out"; }

# The command's TMPDIR: not the caller's, inside it, with its mode.
status=$(confined sh -c 'echo "dir=$TMPDIR"; stat -c "mode=%a" "$TMPDIR"')
expect_eq "$status" 0 "a command that leaves nothing"
inner=$(sed -n 's/^dir=//p' "$WORK/out")
expect_eq "$(dirname "$inner")" "$(cd "$CALLER" && pwd -P)" "the command's TMPDIR lies in the caller's"
expect_eq "$(sed -n 's/^mode=//p' "$WORK/out")" 751 "the command's TMPDIR has the caller's mode"
expect --show "$WORK/out" "its verdict" said "check-confined: the run left nothing in its TMPDIR (a fresh folder in $(cd "$CALLER" && pwd -P))"
expect_eq "$(ls -A "$CALLER")" "" "the caller's TMPDIR after a clean run"

# What a command leaves: each entry named once, the run failed; its own
# failure's status wins.
for case in "0 1" "3 3"; do
  read -r own want <<<"$case"
  status=$(confined sh -c 'mkdir -p "$TMPDIR/home.x/sub" && touch "$TMPDIR/home.x/sub/f" "$TMPDIR/file" && chmod 0 "$TMPDIR/home.x"; exit "$1"' sh "$own")
  expect_eq "$status" "$want" "status of a command that ends $own and leaves two entries"
  expect --show "$WORK/out" "the count ($own)" grep -q "^check-confined: the run left 2 path(s) in its TMPDIR" "$WORK/out"
  expect_eq "$(grep '^  ' "$WORK/out" | tr -d ' ' | tr '\n' ' ')" "file home.x " "the entries named ($own)"
  expect_eq "$(ls -A "$CALLER")" "" "the caller's TMPDIR after a run that left entries ($own)"
done

# The overlays, where this machine allows them.
# (The mount on top at /etc: under a suite that runs confined itself, the
# command's overlay lies over the suite's.)
status=$(confined sh -c 'echo "etc=$(findmnt -n -o SOURCE /etc | tail -n 1)"')
if [ "$(id -u)" = 0 ] && ! grep -q "^check-confined: not checking" "$WORK/out"; then
  expect_eq "$(sed -n 's/^etc=//p' "$WORK/out")" confined_etc "/etc of the command"
  name=check-confined-probe.$$
  # Written only where /etc is the overlay, never into the machine's.
  status=$(confined sh -c '[ "$(findmnt -n -o SOURCE /etc | tail -n 1)" = confined_etc ] && touch "/etc/$1"' sh "$name")
  expect_eq "$status" 1 "a command that writes in /etc"
  expect --show "$WORK/out" "the path named" said "  /etc/$name"
  expect "the machine's /etc untouched" test ! -e "/etc/$name"
  # The machine's shared memory folder too: a file the run leaves there
  # (as a test that made its lock there and never removed it).
  status=$(confined sh -c '[ "$(findmnt -n -o SOURCE /dev/shm | tail -n 1)" = confined_dev_shm ] && touch "/dev/shm/$1"' sh "$name")
  expect_eq "$status" 1 "a command that leaves a file in /dev/shm"
  expect --show "$WORK/out" "the file in /dev/shm named" said "  /dev/shm/$name"
  expect "the machine's /dev/shm untouched" test ! -e "/dev/shm/$name"
  status=$(confined sh -c 'touch "/dev/shm/$1" && rm "/dev/shm/$1"' sh "$name")
  expect_eq "$status" 0 "a command that removes what it made in /dev/shm"
  expect --show "$WORK/out" "its verdict" said "check-confined: the run wrote nothing in /etc /var /dev/shm"
fi

# As root, the users the tests act as (www-data, nobody) must be able to
# search the caller's TMPDIR: where they cannot (a folder below one of mode
# 0700), a warning naming them comes first, and the command runs all the
# same, its status kept; where they can, nothing is said.
if [ "$(id -u)" = 0 ] && id www-data >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  mkdir -m 0700 "$WORK/closed"
  mkdir -m 0755 "$WORK/closed/tmp"
  closed=$(cd "$WORK/closed/tmp" && pwd -P)
  status=0
  TMPDIR=$closed "$CC" sh -c 'echo ran; exit 3' >"$WORK/out" 2>&1 || status=$?
  expect_eq "$status" 3 "an unsearchable TMPDIR: the command's status"
  expect --show "$WORK/out" "an unsearchable TMPDIR: the command ran" said ran
  expect_eq "$(head -n 1 "$WORK/out")" "check-confined: warning: users www-data and nobody cannot search the temporary folder $closed or a folder above it, so tests that act as them fail (\"user www-data cannot reach ...\"): give TMPDIR a folder that others may search, such as /tmp" \
    "an unsearchable TMPDIR: the warning comes first"
  # (The caller's folder of before, where the suite's own TMPDIR lets them in.)
  if setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups test -x "$CALLER" &&
    setpriv --reuid=www-data --regid="$(id -g www-data)" --clear-groups test -x "$CALLER"; then
    confined true >/dev/null
    expect --show "$WORK/out" "a searchable TMPDIR: no warning" ! grep -q "warning" "$WORK/out"
  fi
fi
