#!/bin/bash
# A WebDAV password holding a plain blank or a tab, written into the URL as
# it is, leaves no piece of itself in the engine's console or in any file of
# its home or cache, on each road a URL takes into the engine:
#   - as the slave of a backup and as the master of a restore it is refused
#     (26) before any request, with one line that quotes the URL without its
#     user information and says what is wrong;
#   - in an option the engine does not know, named in a notice with the
#     password as XXX, and the run goes on.
# Written with escapes (%20, %09) the same passwords are read: the start line
# ("Syncing ... to ...") and the unreadable destination's line show XXX.
# A plain blank used to be read as itself, and the lines, which end a URL at
# its first blank, showed "Syncing TREE/ to http://u:pa ss@HOST/x/"; an
# unknown option's URL showed its password up to its first blank.
. "$(dirname "$0")/lib.sh"
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
mkdir -p "$WORK/tree"
echo one >"$WORK/tree/f"
# ran ARGS...: the engine's run, its output in $WORK/out, its exit code in
# $rc. Nothing listens at port 1: a run let through ends at its first
# request.
ran() {
  rc=0
  timeout 120 "$ENGINE" --disable_ipc --initdir --cache_path "$WORK/cache" --max_retries 0 --disable_retry_delay \
    "$@" >"$WORK/out" 2>&1 || rc=$?
}
# The places a piece of a password shows, one a line: PwN followed by
# "front" or "back".
leaks() {
  {
    grep -aEo 'Pw[0-9]+(front|back)' "$WORK/out"
    grep -raEo 'Pw[0-9]+(front|back)' "$TOVRI_HOME" "$WORK/cache" 2>/dev/null
  } | sort -u | tr '\n' ' '
}

BLANK='its user information holds a blank (a blank of the user or the password is written %20)'
CONTROL='its user information holds a control byte'
AT='its user information holds more than one "@" (an "@" of the user or the password is written %40)'
# N | what stands between PwNfront and PwNback (printf escapes) | the URL as
# the refusal quotes it, or "read" | the reason
while IFS='|' read -r n between shown reason; do
  password="Pw${n}front$(printf '%b' "$between")Pw${n}back"
  url="http://u:$password@127.0.0.1:1/x$n/"
  masked="http://u:XXX@127.0.0.1:1/x$n/"
  for road in slave master option; do
    name="$road, a password holding \"$between\""
    case $road in
      slave) args=(-m "$WORK/tree/" -s "$url") ;;
      master) args=(-m "$url" -s "$WORK/restore") ;;
      option) args=(-m "$WORK/tree/" -s "$WORK/copy" "--unknown_url=$url") ;;
    esac
    rm -rf "$TOVRI_HOME"/* "$WORK/cache" "$WORK/restore" "$WORK/copy"
    ran "${args[@]}"
    expect_eq "$(leaks)" "" "$name: no piece of the password in the output, the logs or the cache"
    if [ "$road" = option ]; then
      expect_eq "$rc" 0 "$name: the run goes on"
      expect --show "$WORK/out" "$name: the notice names the option, the password as XXX" \
        grep -qF " Unrecognized option --unknown_url=$masked is ignored" "$WORK/out"
    elif [ "$shown" = read ]; then
      expect_eq "$rc" 12 "$name: read, the run ends at the unreachable address"
      if [ "$road" = slave ]; then start="Syncing $WORK/tree/ to $masked" root="destination"; else
        start="Syncing $masked to $WORK/restore" root="source"; fi
      expect --show "$WORK/out" "$name: the start line" grep -qF " $start" "$WORK/out"
      expect --show "$WORK/out" "$name: the unreadable $root's line" grep -qF " Cannot read the $root $masked" "$WORK/out"
    else
      expect_eq "$rc" 26 "$name: the configuration-error exit code"
      out_has "Configuration error: $road: the URL \"$shown\" cannot be read: $reason" "$name: the refusal"
    fi
  done
done <<TABLE
1| |http://127.0.0.1:1/x1/|$BLANK
2|\\t|http://127.0.0.1:1/x2/|$CONTROL
3|  \\t |http://127.0.0.1:1/x3/|$CONTROL
4| /|http://...|its port is not a number
5| @\\t|http://127.0.0.1:1/x5/|$AT
6|%20|read|
7|%09|read|
8|%20%09%20|read|
TABLE
