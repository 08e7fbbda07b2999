#!/bin/bash
# The answer decoder (test-tool tev decode): JSON first, then the YAML server
# message, then key=value pairs, over a table of bodies: empty and
# comment-only bodies, bare JSON scalars and empty containers, nested JSON,
# YAML answers with an error status and with nodes, plain YAML maps, and the
# edges of the key=value reading (a leading "=", empty and "="-less
# segments, "&&", "=" in values, percent escapes, a NUL byte).
. "$(dirname "$0")/lib.sh"

# decode NAME BODY-PRINTF-FORMAT EXPECTED-LINES (joined by "|")
decode() {
  # shellcheck disable=SC2059
  printf "$2" >"$WORK/body"
  "$TT" tev decode "$WORK/body" >"$WORK/out" 2>&1 || fail "$1: tev decode: $(cat "$WORK/out")"
  expect_eq "$(paste -sd'|' "$WORK/out")" "$3" "$1"
}

decode "empty body" '' ''
decode "blanks and comments" '  \n# only a comment\n' ''
for scalar in 42 true null '"text"' '{}' '[]'; do decode "bare JSON $scalar" "$scalar" ''; done
decode "JSON members" '{"s":"1","o":{"a":"2","b":{"c":"3"}},"n":7}' 'a=2|b=|n=7|s=1'
decode "JSON array member" '{"arr":["x","y"]}' '=x|=y'
decode "YAML error status" 'status: "3"\npayload:\n  a: b\n---\nstatus: "0"\npayload:\n  c: d\n' 'status=3'
decode "YAML documents" 'status: "0"\npayload:\n  a: b\n---\nstatus: "0"\nping: config\n' \
  'a=b|ping=config|status=0|status=0'
decode "YAML nodes" 'status: "0"\npayload:\n  k: v\n  job:\n    - id: J1\n      x: "1"\n    - y: "2"\n' \
  'k=v|status=0|under job|  node 1 type job|    y=2|under job|  node J1 type job|    id=J1|    x=1'
decode "YAML map without status" 'a: b' 'a: b='
decode "plain text" 'hello' 'hello='
decode "leading =" '=x&a=1' ''
decode "empty pair after a valid one" 'a=1&=x&b=2' 'a=1'
decode "segment without =" 'a=1&b&c=2' 'a=1|b&c=2'
decode "two & in a row" 'a=1&&c=2' '&c=2|a=1'
decode "final segment without =" 'a=1&b' 'a=1|b='
decode "final &" 'a=1&' 'a=1'
decode "= in a value" 'a=b=c' 'a=b=c'
decode "duplicate keys" 'k=1&k=2' 'k=1|k=2'
decode "escapes" 'a=%%41%%6a+&b=x%%&c=x%%4&d%%41=1&e=%%2F' 'a=Aj+|b=|c=|d%41=1|e=/'
decode "NUL byte" 'a=1\0b=2' 'a=1'
echo "tev decode: ok"
