#!/bin/bash
# What TovriHarbor_Sync itself prints for bad command lines: the reason on
# one line ("Configuration error: ARGUMENT: REASON") and one line pointing to
# --help, nothing else (the notices and debug lines of the failed start go to
# the engine's logs, and to the console only with --verbose), exit code 26,
# nothing synced; a command line without any argument gets the whole usage.
# An option the engine does not know is named in one line and the run goes
# on; when the start then fails, every unknown option is named first, with
# the nearest known one. The help answer (--help, -h) is the usage text
# ending with the version line, and writes nothing anywhere: not into the
# engine's home, and, as root without one, not into the machine's folders.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/m"
echo data >"$WORK/m/f"
cd "$WORK"

POINTER="Run \"$ENGINE --help\" for the options."
# arguments (word-split) | the lines before the error line, joined by ";" | the error line
while IFS='|' read -r args named line; do
  [ -n "$args" ] || continue
  set +e
  # shellcheck disable=SC2086
  "$ENGINE" --disable_ipc $args >out 2>&1
  rc=$?
  set -e
  expect_eq "$rc" 26 "[$args]: exit code"
  expect_eq "$(cat out)" "${named:+${named//;/$'\n'}$'\n'}Configuration error: $line
$POINTER" "[$args]: the reason and the pointer to --help are all it prints"
  [ ! -e s ] || fail "[$args]: a slave was made"
done <<'TABLE'
--bogus|Unrecognized option: --bogus|!master || !slave: master and slave arguments are mandatory
-m m||!master || !slave: master and slave arguments are mandatory
-m m -s s --threads 0||threads: value must be at least 1
-m m -s s --manifest_mode bogus||manifest_mode: usage: one of none output_only input_output input_only
-m m -s s --buffer_size 0||buffer_size: value out of range
TABLE

# With --verbose the failed start's own lines are shown too, before the reason.
set +e
"$ENGINE" --disable_ipc -v -m m -s s --threads 0 >out 2>&1
rc=$?
set -e
expect_eq "$rc" 26 "[-v --threads 0]: exit code"
expect --show out "[-v --threads 0]: the debug line of the failed start" grep -q 'Error parsing config\.  Exiting\.\.\.$' out
expect_eq "$(tail -n 2 out)" "Configuration error: threads: value must be at least 1
$POINTER" "[-v --threads 0]: the reason and the pointer last"

# Without any argument: the reason, then the whole usage and the version line.
set +e
"$ENGINE" >out 2>&1
rc=$?
set -e
expect_eq "$rc" 26 "[no arguments]: exit code"
expect_eq "$(grep -A2 '^Configuration error: ' out)" "Configuration error: !master || !slave: master and slave arguments are mandatory
usage: $ENGINE
Usage:" "[no arguments]: the reason, the program's name, then the usage text on a line of its own"
expect --show out "[no arguments]: the version line ends it" \
  eval 'tail -n 1 out | grep -Eq "^  Version: 6\.0\.1610 Compile Date: "'

# Unknown options before another start-up error: each named, with the
# nearest known option when one is near, on the first lines, before the error.
# arguments (word-split) | the lines naming them, joined by ";"
while IFS='|' read -r args lines; do
  [ -n "$args" ] || continue
  set +e
  # shellcheck disable=SC2086
  "$ENGINE" --disable_ipc $args >out 2>&1
  rc=$?
  set -e
  expect_eq "$rc" 26 "[$args]: exit code"
  named=$(grep '^Unrecognized option: ' out | paste -sd';')
  expect_eq "$named" "$lines" "[$args]: the unknown options named"
  n=$(grep -c '^Unrecognized option: ' out)
  expect_eq "$(head -n "$n" out | paste -sd';')" "$lines" "[$args]: named before anything else"
  [ ! -e s ] || fail "[$args]: a slave was made"
done <<'TABLE'
--mastr /x --slave s|Unrecognized option: --mastr (did you mean --master?)
--mastr=/x --slav s --zzzzzzzzzz|Unrecognized option: --mastr=/x (did you mean --master?);Unrecognized option: --slav (did you mean --slave?);Unrecognized option: --zzzzzzzzzz
-m m -s s --thread 0 --threads 0|Unrecognized option: --thread (did you mean --threads?)
TABLE

# The help answer: the usage text and the version line, and nothing else;
# an empty home stays empty.
mkdir "$WORK/help-home"
for option in --help -h; do
  set +e
  TOVRI_HOME=$WORK/help-home "$ENGINE" --disable_ipc "$option" >out 2>&1
  rc=$?
  set -e
  expect_eq "$rc" 0 "[$option]: exit code"
  expect_eq "$(head -n 1 out)" "Usage:" "[$option]: the answer begins with the usage text"
  expect --show out "[$option]: the version line ends the answer" \
    eval 'tail -n 1 out | grep -Eq "^  Version: 6\.0\.1610 Compile Date: "'
  expect_eq "$(find "$WORK/help-home" -mindepth 1 | head -3)" "" "[$option]: nothing written into the home"
done

# As root without a home of its own, the engine's folders are the machine's
# (/etc/TovriHarbor, /var/log/TovriHarbor, /var/cache/TovriHarbor): the help
# answer leaves /etc and /var as they were, which check-confined sees from a
# mount namespace whose /etc and /var are overlays.
if [ "$(id -u)" = 0 ]; then
  set +e
  env -u TOVRI_HOME "$SRC/scripts/check-confined" "$ENGINE" --help >out 2>confined
  rc=$?
  set -e
  if grep -q '^check-confined: not checking' confined; then
    echo "help as root: not checked ($(cat confined))"
  else
    expect_eq "$rc" 0 "help as root: exit code"
    expect --show confined "help as root: nothing written in /etc and /var" \
      grep -qx 'check-confined: the run wrote nothing in /etc /var' confined
  fi
else
  echo "help as root: not checked (not root)"
fi
echo "engine option messages: ok"
