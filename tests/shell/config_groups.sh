# Configuration groups and node files written by the store, checked with
# PyYAML, stat and the store's own recall.
. "$(dirname "$0")/lib.sh"

DIR="$WORK/private"

# record: GROUP.yaml, mode 600 in a directory of mode 700, loads as written.
$TT config record "$DIR" Main a=x b=p b=q || fail "record"
expect_eq "$(stat -c %a "$DIR/Main.yaml")" 600 "group file mode"
expect_eq "$(stat -c %a "$DIR")" 700 "private directory mode"
expect_eq "$(python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1])))' "$DIR/Main.yaml")" \
  "{'a': 'x', 'b': ['p', 'q']}" "PyYAML view of the group"

# recall prints it back; a missing group recalls as 1.
expect_eq "$($TT config recall "$DIR" Main)" $'a=x\nb=p\nb=q' "recall"
rc=0; $TT config recall "$DIR" Nothing >/dev/null || rc=$?
expect_eq "$rc" 1 "recall of a missing group"

# Later records keep the other keys; KEY= and erase remove keys.
$TT config record "$DIR" Main c=3 b= || fail "second record"
$TT config erase "$DIR" Main a || fail "erase"
expect_eq "$(python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1])))' "$DIR/Main.yaml")" \
  "{'c': 3}" "after erasing"

# Values are stored as given (callers scramble the sensitive ones with _Encode);
# the file is readable by its owner only.
$TT config record "$DIR" Secret pass='correct horse' user=alice || fail "secret record"
expect_eq "$(stat -c %a "$DIR/Secret.yaml")" 600 "secret group mode"
expect_eq "$($TT config recall "$DIR" Secret)" $'pass=correct horse\nuser=alice' "secret recall"

# A file that is not YAML: recall says 2 and nothing crashes.
printf 'a: [unclosed\n' > "$DIR/Broken.yaml"
rc=0; $TT config recall "$DIR" Broken >/dev/null || rc=$?
expect_eq "$rc" 2 "recall of an unparsable group"

# The worked example: job J1 (ka = x) with child C1 of type t (kb = p, q; kc = z).
$TT config example-job "$DIR" || fail "example-job"
expect_eq "$(stat -c %a "$DIR/Config_job.yaml")" 600 "node file mode"
python3 - "$DIR/Config_job.yaml" <<'PY' || fail "PyYAML view of the node file"
import sys, yaml
data = yaml.safe_load(open(sys.argv[1]))
expected = [{"node_id": "J1", "node_type": "job", "ka": "x",
             "child": [{"node_id": "C1", "node_type": "t", "kb": ["p", "q"], "kc": "z"}]}]
assert data == expected, data
# Block style: the item starts with node_id, then node_type, ka, child.
keys = [line.strip().split(":")[0] for line in open(sys.argv[1]) if not line.startswith("    ")]
assert keys == ["- node_id", "node_type", "ka", "child"], keys
PY
expect_eq "$($TT config nodes "$DIR" Config job)" \
  $'node J1 type job\n  ka=x\n  node C1 type t\n    kb=p\n    kb=q\n    kc=z' "node file read back"

# A node file edited by hand (as PyYAML writes it) reads the same way.
python3 - "$DIR/Hand_job.yaml" <<'PY'
import sys, yaml
nodes = [{"node_id": "H1", "node_type": "job", "name": "from python", "child": [
          {"node_id": "T1", "node_type": "tasks", "args": ["-a", "-b"]}]},
         {"node_id": "H2", "node_type": "job"}]
yaml.safe_dump(nodes, open(sys.argv[1], "w"), default_flow_style=False)
PY
expect_eq "$($TT config nodes "$DIR" Hand job)" \
  $'node H1 type job\n  name=from python\n  node T1 type tasks\n    args=-a\n    args=-b\nnode H2 type job' \
  "PyYAML-written node file"

# Erasing the last node of a type empties its node file.
$TT config erase-node "$DIR" Config job J1 || fail "erase-node"
expect_eq "$(python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1])))' "$DIR/Config_job.yaml")" \
  "[]" "node file after erasing its last node"
expect_eq "$($TT config nodes "$DIR" Config job)" "" "erased node stays erased"
echo OK
