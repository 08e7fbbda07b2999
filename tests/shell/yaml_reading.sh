# The YAML layer's reading rules, checked against python3-yaml: every case file
# also loads with PyYAML (its pure-Python parser), and PyYAML's node graph,
# viewed with the layer's rules (keys in byte order, first duplicate wins,
# `k:` / `k: ~` / `k: ''` kept apart), gives the same description as
# `test-tool yaml dump`. Syntax errors are reported at the line PyYAML names.
. "$(dirname "$0")/lib.sh"

cat >"$WORK/view.py" <<'PY'
import sys, yaml

def describe(node, in_order=False):
    if node is None:
        return "<undefined>"
    if isinstance(node, yaml.ScalarNode):
        return node.value if node.style is None else "'" + node.value + "'"
    if isinstance(node, yaml.SequenceNode):
        return "[" + ", ".join(describe(n, in_order) for n in node.value) + "]"
    entries = node.value
    if not in_order:
        first = {}
        for k, v in entries:
            first.setdefault(k.value.encode(), (k, v))   # the first one wins
        entries = [first[key] for key in sorted(first)]  # byte order
    return "{" + ", ".join(describe(k, in_order) + ": " + describe(v, in_order)
                           for k, v in entries) + "}"

# For every file F given: F.dump and F.order, or F.line for a syntax error.
for path in sys.argv[1:]:
    text = open(path, encoding="utf-8").read()
    try:
        list(yaml.safe_load_all(text))  # loads with the plain loader too
        docs = list(yaml.compose_all(text))
    except yaml.MarkedYAMLError as e:
        open(path + ".line", "w").write("%d\n" % (e.problem_mark.line + 1))
        continue
    for mode in ("dump", "order"):
        open(path + "." + mode, "w").write(describe(docs[0] if docs else None, mode == "order") + "\n")
PY

# The cases: WORK/caseN.yaml with the expected dump in WORK/caseN.expected, and
# WORK/errN.yaml, which must be rejected. One PyYAML run views them all.

n=0
check() {  # check NAME EXPECTED-DUMP (YAML text on standard input)
  n=$((n + 1))
  cat >"$WORK/case$n.yaml"
  printf '%s\n' "$1" >"$WORK/case$n.name"
  printf '%s\n' "$2" >"$WORK/case$n.expected"
}

check "keys in byte order" "{B: 3, _: 4, a: 2, b: 1, é: 5}" <<'Y'
b: 1
a: 2
B: 3
_: 4
é: 5
Y
check "numeric keys as text" "{10: b, 9: a}" <<'Y'
9: a
10: b
Y
check "first duplicate wins" "{j: x, k: first}" <<'Y'
k: first
j: x
k: second
Y
check "nested duplicates" "{m: {a: 1, b: {c: 1}}}" <<'Y'
m:
  b:
    c: 1
    c: 2
  a: 1
  a: 2
Y
check "empty, tilde, quoted" "{a: , b: ~, c: '', d: '', e: null, f: 'null'}" <<'Y'
a:
b: ~
c: ''
d: ""
e: null
f: 'null'
Y
check "sequences keep order" "{s: [c, a, b], t: [{y: 2, z: 1}]}" <<'Y'
s: [c, a, b]
t:
  - y: 2
    z: 1
Y
check "alias" "{a: {q: 1}, b: {q: 1}}" <<'Y'
a: &x {q: 1}
b: *x
Y
check "block scalars" "{f: 'a b
', l: 'one
two
'}" <<'Y'
l: |
  one
  two
f: >
  a
  b
Y
check "first document" "{a: 1}" <<'Y'
a: 1
---
b: 2
Y
check "empty document" "" <<'Y'
---
Y
check "empty stream" "<undefined>" </dev/null

cp "$SRC/config/event_dict.yaml" "$WORK/dict.yaml"

e=0
err() {  # err NAME (text on standard input)
  e=$((e + 1))
  cat >"$WORK/err$e.yaml"
  printf '%s\n' "$1" >"$WORK/err$e.name"
}
err "mapping in a scalar" <<'Y'
a: b: c
Y
err "unclosed flow sequence" <<'Y'
a: 1
b: [1, 2
Y
err "bad indentation" <<'Y'
a: 1
  b: 2
Y
err "error in a later document" <<'Y'
ok: 1
---
k: v
- x
Y
python3 "$WORK/view.py" "$WORK"/case*.yaml "$WORK"/err*.yaml "$WORK/dict.yaml"

for f in "$WORK"/case*.yaml; do
  b=${f%.yaml}
  name=$(cat "$b.name")
  [ -f "$f.dump" ] || fail "$name: PyYAML does not load it"
  expect_eq "$(cat "$f.dump")" "$(cat "$b.expected")" "$name (PyYAML's view)"
  expect_eq "$("$TT" yaml dump "$f")" "$(cat "$b.expected")" "$name"
  expect_eq "$("$TT" yaml order "$f")" "$(cat "$f.order")" "$name (document order)"
done

# A real dictionary file reads the same way.
"$TT" yaml dump "$WORK/dict.yaml" >"$WORK/dict.out"
cmp "$WORK/dict.out" "$WORK/dict.yaml.dump" || fail "event_dict.yaml read differently"

# Syntax errors: the message names the position; PyYAML finds the same line.
for f in "$WORK"/err*.yaml; do
  name=$(cat "${f%.yaml}.name")
  [ -f "$f.line" ] || fail "$name: PyYAML accepts it"
  line=$(cat "$f.line")
  if "$TT" yaml dump "$f" >"$WORK/out" 2>"$WORK/msg"; then fail "$name: accepted"; fi
  grep -qE " at line $line, column [0-9]+$" "$WORK/msg" || fail "$name: $(cat "$WORK/msg") (PyYAML: line $line)"
done

"$TT" yaml dump "$WORK/missing.yaml" 2>"$WORK/msg" && fail "missing file accepted"
grep -q "missing.yaml" "$WORK/msg" || fail "missing file message: $(cat "$WORK/msg")"
echo ok
