# Glob lists from the shell: the expression each glob becomes and whether an
# item path is on the list, by its full path under the root or by itself.
. "$(dirname "$0")/lib.sh"

# kind pattern path root expected-regex expected-exit
check() {
  local kind=$1 pattern=$2 path=$3 root=$4 regex=$5 want=$6 out rc
  set +e
  if [ -n "$root" ]; then
    out=$("$TT" glob "$kind" "$pattern" "$path" --root "$root" 2>"$WORK/err")
  else
    out=$("$TT" glob "$kind" "$pattern" "$path" 2>"$WORK/err")
  fi
  rc=$?
  set -e
  # The expression is the first line (a dictionary may report its cache after it).
  expect_eq "${out%%$'\n'*}" "$regex" "regex of $kind '$pattern'"
  expect_eq "$rc" "$want" "exit of $kind '$pattern' on '$path' (root '$root'): $(cat "$WORK/err")"
}

check final '*.tmp'  dir/file.TMP      ''        '^.*\.tmp$'  0
check final '*.tmp'  dir/file.tmp.bak  ''        '^.*\.tmp$'  1
check final '*.tmp'  x.tmp/y           ''        '^.*\.tmp$'  1
check final '{a,b}c' sub/bc            ''        '^(a|b)c$'   0
check final 'a,b'    'a,b'             ''        '^a\,b$'     0

check full Cache    a/cache   /Users/u  '(^|.*[\\\/])Cache'  0
check full Cache    a/Cache2  /Users/u  '(^|.*[\\\/])Cache'  1
check full Cache    a/cache   ''        '(^|.*[\\\/])Cache'  0
check full '/Users/u/Documents/*' Documents/x /Users/u '\/Users\/u\/Documents\/.*' 0
check full '/Users/u/Documents/*' Documents/x ''       '\/Users\/u\/Documents\/.*' 1
check full '*.log'  deep/down/run.LOG  /r  '.*\.log'  0
check full '*.log'  run.log.1          /r  '.*\.log'  1

# What matched: the expression and the candidate it matched.
"$TT" glob full Cache a/cache --root /Users/u/ 2>"$WORK/err" >/dev/null
expect_eq "$(cat "$WORK/err")" 'matched: (^|.*[\\\/])Cache on /Users/u/a/cache' "matched text"

# The expression agrees with an independent regex engine.
python3 - "$("$TT" glob full 'Cache' x 2>/dev/null | head -n1 || true)" <<'PY'
import re, sys
rx = re.compile(sys.argv[1], re.I)
assert rx.fullmatch("/Users/u/a/cache") and rx.fullmatch("cache") and not rx.fullmatch("a/Cache2"), sys.argv[1]
PY

# A glob that leaves a brace open does not compile: nothing matches.
set +e
"$TT" glob final '{b' b >"$WORK/out" 2>"$WORK/err"; rc=$?
set -e
expect_eq "$rc" 1 "unclosed brace"
expect_eq "$(head -n1 "$WORK/out")" '^(b$' "regex of unclosed brace"

set +e
"$TT" glob sideways x y 2>/dev/null; rc=$?
set -e
expect_eq "$rc" 2 "usage"
echo ok
