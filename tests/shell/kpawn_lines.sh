# A child's output through the registry and the pump, as test-tool kpawn
# shows it: how both streams are cut into lines (terminators, a CR LF pair
# split between writes, empty lines, interleaved partial lines, an overlong
# line, the unterminated last line), a 1 MB report that arrives whole and in
# order before the quiescing, and a refused handler name.
. "$(dirname "$0")/lib.sh"

# Each case: name, expected standard-output lines, expected standard-error
# lines ("|" between lines), and the child's shell script.
while IFS=';' read -r name out err script; do
  [ -n "$name" ] || continue
  got=$("$TT" kpawn -- sh -c "$script")
  expect_eq "$(tail -n1 <<<"$got")" "QUIESCED" "$name: last"
  expect_eq "$(grep '^O:' <<<"$got" | cut -c3- | paste -sd'|')" "$out" "$name: standard output"
  expect_eq "$(grep '^E:' <<<"$got" | cut -c3- | paste -sd'|')" "$err" "$name: standard error"
done <<'CASES'
CR LF and LF;a|b;;printf 'a\r\nb\n'
CR LF split between writes;a|b;;printf 'a\r'; sleep 0.2; printf '\nb\n'
LF then CR LF;a||b;;printf 'a\n\r\nb\n'
two line feeds;|;;printf '\n\n'
interleaved partial lines;o1o2|o3;e1e2;printf o1; sleep 0.1; printf e1 >&2; sleep 0.1; printf 'o2\no3\n'; printf 'e2\r' >&2
unterminated last lines;x|y;z;printf 'x\ny'; printf z >&2
standard error flagged;out;err;echo out; echo err >&2
CASES

# A 20,000-byte line in one write: the pending bytes are halved whenever they
# reach 10240 - 512 = 9728, so the line keeps its first 4864 bytes and the
# 544 after the last cut.
python3 -c 'import os, sys; os.write(1, bytes(48 + i % 10 for i in range(20000)))' >"$WORK/long"
"$TT" kpawn -- python3 -c 'import os, sys; os.write(1, open(sys.argv[1], "rb").read() + b"\n")' "$WORK/long" \
  >"$WORK/long.out"
{ printf 'O:'; head -c 4864 "$WORK/long"; tail -c 544 "$WORK/long"; printf '\nQUIESCED\n'; } >"$WORK/long.expected"
cmp "$WORK/long.out" "$WORK/long.expected" || fail "the cut line: $(wc -c <"$WORK/long.out") bytes"

# A child that writes a 1 MB report and exits at once: every line, in order,
# before QUIESCED.
seq -f 'report line %07g' 1 55000 >"$WORK/report"
[ "$(stat -c %s "$WORK/report")" -gt 1000000 ] || fail "report too small"
"$TT" kpawn -- seq -f 'report line %07g' 1 55000 >"$WORK/report.out"
{ sed 's/^/O:/' "$WORK/report"; echo QUIESCED; } | cmp - "$WORK/report.out" || fail "report lines"

# An unregistered handler name: refused, the child writes to /dev/null.
expect_eq "$("$TT" kpawn --handler nosuchhandler -- sh -c 'echo lost; echo lost >&2')" "REFUSED
QUIESCED" "unregistered handler"
echo ok
