# The daemon's JSON flattening against Python's json module over a table of
# answers (nesting, arrays, numbers and literals as written, escapes, empty
# containers, duplicate keys, top-level arrays and scalars, broken texts),
# and form bodies.
. "$(dirname "$0")/lib.sh"

python3 - "$TT" <<'PY' || fail "flattening differs"
import json, subprocess, sys
tt = sys.argv[1]
cases = [
    '{"status":"0","payload":{"a":"1","b":{"c":"2"}},"list":["x","y"]}',
    '{"n":12,"t":true,"f":false,"z":null,"e":-1.5e3,"big":123456789012345678901234567890}',
    '{"o":{},"a":[],"s":""}',
    '{"k":"tab\\there\\nnew \\"q\\" back\\\\slash \\u00e9\\u4e2d \\ud83d\\ude00"}',
    '{"k":"1","k":"2","m":{"k":"3"}}',
    '{"arr":[{"x":"1"},["y"],3,"z"]}',
    '["x","y"]',
    '"scalar"',
    '12',
    '{"deep":{"a":{"b":{"c":{"d":"e"}}}}}',
    ' \n {"spaced" : "out" } \n',
    '',
    '{',
    '{"a":"1",}',
    '{"a":"1"} trailing',
    "{'a':'1'}",
    'status: 0',
]

def text(v):
    if v is True: return 'true'
    if v is False: return 'false'
    if v is None: return 'null'
    if isinstance(v, str): return v
    return None  # a container

def flatten(doc):
    try:
        top = json.loads(doc, object_pairs_hook=list, parse_float=str, parse_int=str,
                         parse_constant=str)
    except ValueError:
        return None
    pairs = []
    if not isinstance(top, list) or (top and not isinstance(top[0], tuple)):
        top = []  # a top-level array or scalar: its members have empty names
    for name, value in top:
        children = value if isinstance(value, list) else None
        if children is None or not children:
            pairs.append((name, text(value) if text(value) is not None else ''))
            continue
        for child in children:
            cname, cvalue = child if isinstance(child, tuple) else ('', child)
            t = text(cvalue)
            pairs.append((cname, t if t is not None else ''))
    return sorted(pairs, key=lambda p: p[0].encode())  # stable: equal keys keep their order

def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\r', '\\r').replace('\n', '\\n')

bad = 0
for doc in cases:
    expected = flatten(doc)
    got = subprocess.run([tt, 'json', 'parse'], input=doc.encode(), capture_output=True)
    if expected is None:
        if got.returncode != 1 or got.stdout:
            print('accepted:', repr(doc), got.returncode, got.stdout); bad += 1
        continue
    want = ''.join('%s\t%s\n' % (esc(k), esc(v)) for k, v in expected).encode()
    if got.returncode != 0 or got.stdout != want:
        print('case', repr(doc), '\n want', want, '\n got ', got.returncode, got.stdout); bad += 1
sys.exit(1 if bad else 0)
PY

# Writing: values are strings, unnamed children an array; Python reads it back.
"$TT" json write a=1 list/=x list/=y sub/k=v >"$WORK/written"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d == {"a":"1","list":["x","y"],"sub":{"k":"v"}}, d' \
  "$WORK/written" || fail "written JSON: $(cat "$WORK/written")"
status=0
"$TT" json write >/dev/null || status=$?
expect_eq "$status" 1 "an empty tree is refused"

expect_eq "$("$TT" json form b=2 a=1 'c=x&y=z')" "a=1&b=2&c=x&y=z" "form body"
status=0
"$TT" json form >/dev/null || status=$?
expect_eq "$status" 1 "an empty form is refused"
echo ok
