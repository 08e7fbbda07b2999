#!/bin/bash
# The argument file is a second command line, one argument per line: the same
# options give the same configuration either way (CRLF line ends and blank
# lines included), and where both give a single-valued option the command
# line wins while the composing lists collect both.
. "$(dirname "$0")/lib.sh"

# The settings printed, one name=value a line (other output is not compared).
settings() { $TT engine-config "$@" 2>/dev/null | grep -E '^[A-Z][A-Za-z0-9]*([.[][^= ]*)?=' || true; }

args=(-m /data/src -s https://dav.example/vault --threads=4 --exclude_files '*.tmp' '*.bak'
      --exclude_paths /data/src/skip --condition local --option_conditional
      'option=exclude_paths,condition=local,action=regex' --option_conditional_value 's|skip|omit|'
      --manifest_mode input_output --manifest_check_hash_interval 'interval=7, no_randomize'
      --throttle_network 'rate=1M,burst_rate=2M,burst_time=5s,start=08:00,end=18:00' -d
      --buffer_size 64K --max_age 20200101 --user_agent 'agent one' --cache_path /var/tmp/c
      --keep_excluded_items --proxy proxy.example:3128 --sessionid 42)

settings "${args[@]}" > "$WORK/cli.txt"
# The file: one argument per line, CRLF ends, blank lines between and after.
{ for a in "${args[@]}"; do printf '%s\r\n\r\n' "$a"; done; printf '\r\n\n\r'; } > "$WORK/args.crlf"
settings --config_file "$WORK/args.crlf" > "$WORK/file.txt"
[ -s "$WORK/cli.txt" ] || fail "no settings printed"
diff "$WORK/cli.txt" "$WORK/file.txt" >&2 || fail "argument file and command line differ"
grep -qx 'ExcludePathList\[0\]=/data/src/omit' "$WORK/cli.txt" || fail "conditional rewrite"
grep -qx 'ManifestCheckHashInterval=interval = 7, no_randomize' "$WORK/cli.txt" || fail "periodic value"

# "=" joined values on one line, plain line feeds: the same again.
{ printf -- '--master=/data/src\n--slave=https://dav.example/vault\n'; } > "$WORK/joined"
settings --config_file "$WORK/joined" > "$WORK/joined.txt"
settings -m /data/src -s https://dav.example/vault > "$WORK/plain.txt"
[ -s "$WORK/plain.txt" ] || fail "no settings printed"
cmp "$WORK/joined.txt" "$WORK/plain.txt" || fail "joined form"

# Precedence.
cat > "$WORK/prec" <<'ARGS'
--master=/from-file
--slave=/file-slave
--condition=file
--throttle_network=rate=1k,burst_rate=9k,burst_time=1s,start=01:00,end=02:00
--exclude_files
file.*
--user_agent=file-agent
--threads
6
--config_file=/nonexistent
--threads 9
ARGS
settings -m /from-cli --condition cli --exclude_files 'cli.*' --user_agent cli-agent \
  --throttle_network 'rate=1k,burst_rate=9k,burst_time=1s,start=03:00,end=04:00' \
  --config_file "$WORK/prec" > "$WORK/prec.txt"
get() { grep "^$1=" "$WORK/prec.txt" | cut -d= -f2-; }
expect_eq "$(get MasterURL)" /from-cli "master: the command line wins"
expect_eq "$(get SlaveURL)" /file-slave "slave from the file"
expect_eq "$(get 'Conditions\[0\]') $(get 'Conditions\[1\]')" "cli file" "conditions from both"
expect_eq "$(get 'ThrottleNetworkConfig.periods.count')" 2 "composing throttle list"
grep -q '^ThrottleNetworkConfig.periods\[0\]=.*from=03:00:00' "$WORK/prec.txt" || fail "command line's period first"
expect_eq "$(get 'ExcludeFileList.count') $(get 'ExcludeFileList\[0\]')" "1 cli.*" "multitoken list: the file's is hidden"
expect_eq "$(get 'UserAgents\[0\]')" cli-agent "user agents of the command line only"
# "--threads 9" on one line is one undeclared argument; the nested config_file is not read.
expect_eq "$(get ThreadCount)" 6 "threads from the file"
