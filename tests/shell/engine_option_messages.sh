#!/bin/bash
# What TovriHarbor_Sync itself prints for bad command lines: the failed
# start's notices, its error and its debug line, then the reason on one line
# ("Configuration error: OPTION: REASON", or the reason alone where it names
# the options itself or says what is missing) right before the usage text,
# exit code 26, nothing synced.  An option the engine does not know is named
# in one notice line, with the failed desire that reports it, and the run
# goes on; when the start then fails, every unknown option is named first,
# with the nearest known one. The usage text starts on the line after
# "usage: PROGRAM"; the help answer (--help, -h) ends with the version line,
# and "Exiting..." goes to the engine's log alone.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/m"
echo data >"$WORK/m/f"
cd "$WORK"

# arguments (word-split) | the line before the usage
while IFS='|' read -r args line; do
  [ -n "$args" ] || continue
  set +e
  # shellcheck disable=SC2086
  "$ENGINE" --disable_ipc $args >out 2>&1
  rc=$?
  set -e
  expect_eq "$rc" 26 "[$args]: exit code"
  expect_eq "$(grep -c '^Configuration error: ' out)" 1 "[$args]: error lines"
  before=$(grep -B1 '^usage: ' out | head -1)
  expect_eq "$before" "Configuration error: $line" "[$args]: the line before the usage"
  expect_eq "$(grep -A1 '^usage: ' out)" "usage: $ENGINE
Usage:" "[$args]: the program's name, then the usage text on a line of its own"
  [ ! -e s ] || fail "[$args]: a slave was made"
done <<'TABLE'
--bogus|master and slave arguments are mandatory (neither --master nor --slave is given)
-m m|master and slave arguments are mandatory (no --slave is given)
-m m -s s --ignore_hashes --check_hashes|ignore_hashes and check_hashes are mutually exclusive
-m m -s s -t 4 --threads 5|option '--threads' cannot be specified more than once
-m m -s s --threads 0|threads: value must be at least 1
-m m -s s --manifest_mode bogus|manifest_mode: usage: one of invalid none output_only input_output input_only
-m m -s s --buffer_size 0|buffer_size: value out of range
TABLE

# The failed start's lines, in their order, before the reason and the usage:
# the notice that the service could not start, the error of the command
# line, the debug line that the engine ends.
set +e
"$ENGINE" --disable_ipc -m m -s s --threads 0 >out 2>&1
rc=$?
set -e
expect_eq "$rc" 26 "[--threads 0]: exit code"
# (each line without its source position)
lines=$(grep -B5 '^usage: ' out | head -n 5 | sed -E 's/^(Error: )?[A-Za-z_.]+:[0-9]+ /\1/')
expect_eq "$lines" "The service could not start
process init failed with failed to parse command line (-1) for 'startup' in module zadazav
Error: 'startup' process init failed with failed to parse command line
Error parsing config.  Exiting...
Configuration error: threads: value must be at least 1" "[--threads 0]: the failed start's lines, then the reason"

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

# The help answer: the usage text and the version line, and nothing after
# them; "Exiting..." is logged (debug level v) in the home's raw log.
for option in --help -h; do
  rm -rf "$WORK/help-home" && mkdir "$WORK/help-home"
  set +e
  TOVRI_HOME=$WORK/help-home "$ENGINE" --disable_ipc "$option" >out 2>&1
  rc=$?
  set -e
  expect_eq "$rc" 0 "[$option]: exit code"
  expect_eq "$(grep -c '^Usage:$' out)" 1 "[$option]: the usage text"
  expect --show out "[$option]: the version line ends the answer" \
    eval 'tail -n 1 out | grep -Eq "^  Version: 6\.0\.1610 Compile Date: "'
  expect "[$option]: \"Exiting...\" logged ($(ls "$WORK/help-home/Logs" 2>&1))" \
    eval 'grep -q "	Exiting\.\.\.$" "$WORK"/help-home/Logs/rawsync-*.log'
done

# An unknown option: one notice naming it, without "Warning:", the failed
# desire that reports it, and the run goes on.
"$ENGINE" --disable_ipc -m m -s s --alow_delete >out 2>&1 || fail "run with an unknown option: $(tail -5 out)"
expect_eq "$(grep -c 'alow_delete' out)" 1 "lines naming the unknown option ($(grep alow_delete out))"
expect --show out "the notice line" grep -Eq '^[A-Za-z_.]+:[0-9]+ Unrecognized option --alow_delete is ignored$' out
expect --show out "the failed desire" grep -q "Desire \`unrecognized_options.empty()' failed" out
expect --show out "no line says Warning:" ! grep -q '^Warning: ' out
cmp m/f s/f || fail "the run did not copy"
echo "engine option messages: ok"
