#!/bin/bash
# Bad engine command lines: each exits 26 with the argument and reason of its
# configuration error, then the usage text and the version line.
. "$(dirname "$0")/lib.sh"

MS="-m /src -s /dst"
printf 'x\n' > "$WORK/shared-pw"; chmod 644 "$WORK/shared-pw"

# arguments (word-split) | the error line
while IFS='|' read -r args expected; do
  [ -z "$args" ] && continue
  set +e
  # shellcheck disable=SC2086
  eval "$TT engine-config $args" > "$WORK/out" 2>"$WORK/err"
  rc=$?
  set -e
  expect_eq "$rc" 26 "exit status of [$args]"
  grep -qxF "Configuration error: $expected" "$WORK/out" || {
    cat "$WORK/out" | head -3 >&2
    fail "[$args] should report [$expected]"
  }
  expect_eq "$(grep -x -A1 'usage: TovriHarbor_Sync' "$WORK/out")" "usage: TovriHarbor_Sync
Usage:" "[$args]: the program's name, then the usage text on a line of its own"
  grep -qx '  -h \[ --help \]                         help' "$WORK/out" || fail "[$args]: usage incomplete"
  tail -n 1 "$WORK/out" | grep -q '^  Version: 6\.0\.1610 Compile Date: ' || fail "[$args]: no version line"
done <<'TABLE'
 |!master || !slave: master and slave arguments are mandatory
-m /src|!master || !slave: master and slave arguments are mandatory
$MS --buffer_size=2G|buffer_size: value out of range
$MS -b 512|buffer_size: value out of range
$MS -p proxy.example|proxy: value must contain a colon
$MS -p proxy.example:|proxy: value must contain a port number
$MS --ignore_hashes --check_hashes|ignore_hashes && check_hashes: ignore_hashes and check_hashes are mutually exclusive
$MS --manifest_mode=everything|manifest_mode: usage: one of invalid none output_only input_output input_only
$MS --manifest_resume=invalid|manifest_resume: usage: one of invalid none last_known merge seek
$MS --max_age=1900|max_age: value is out of range
$MS --min_age=99999999|min_age: value is out of range
$MS --option_filter_option=exclude_files|option_filter_option: must be coordinated with option_filter_value
$MS --option_conditional option=threads,condition=c,action=regex --option_conditional_value s/1/2/x|option_conditional_value option=threads: s/1/2/xbad flag x
$MS --option_conditional option=threads,condition=c,action=regex|option_conditional: option_conditional must be coordinated with option_conditional_value
$MS --option_conditional option=threads,condition=c --option_conditional_value s/1/2/|option_conditional: parse failure
$MS --config_file "$WORK/no-such-file"|config_file: Failed to open configuration file
$MS --subfile_blocksize=99|subfile_blocksize: value must be between 100 and 1048576
$MS --subfile_mode=all|subfile_mode: usage: one of none clear input_output output_only
$MS --manifest_check_hash_interval=7,|manifest_check_hash_interval: parse error
$MS --slave_filter=mode=pad_header|slave_filter: parse error
$MS --multi_master /a|multi_master: must be coordinated with multi_rawmaster and multi_remotemaster
$MS --threads=0|threads: value must be at least 1
$MS --min_retry_time=0|min_retry_time: value must be greater than 0
$MS --throttle_time_mode=utc|throttle_time_mode: usage: gmt or local
$MS --user_agent "$(printf 'agent\r\nX-Injected: 1')"|user_agent: value must not contain control characters
$MS --webdav_password_file "$WORK/shared-pw"|webdav_password_file: file is readable by group or others; make it readable by its owner only (chmod 600)
$MS -t 4 --threads=5|<unknown>: option '--threads' cannot be specified more than once
$MS --stats_interval=soon|<unknown>: the argument ('soon') for option '--stats_interval' is invalid
TABLE

# A missing argument file is also named on standard output.
set +e
$TT engine-config $MS --config_file "\"$WORK/gone\"" > "$WORK/out"
rc=$?
set -e
expect_eq "$rc" 26 "missing argument file"
grep -qxF "Error: Could not open configuration file \"$WORK/gone\"" "$WORK/out" || fail "argument file not named"

# version wins over a later failure and exits 0; help does not.
out=$($TT engine-config --version --buffer_size=1) || fail "version exits 0"
echo "$out" | grep -qx '  Version: 6\.0\.1610 Compile Date: .*' || fail "version line: $out"
set +e
$TT engine-config --help --buffer_size=1 > "$WORK/out"; rc=$?
set -e
expect_eq "$rc" 26 "help with a bad buffer_size"
grep -qx 'Configuration error: buffer_size: value out of range' "$WORK/out" || fail "help must not hide the error"
