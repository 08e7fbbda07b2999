#!/bin/bash
# The shipped event and output dictionaries: every document names at most one
# key once (YAML would quietly keep the last of two "event_code" keys, which
# hides the first definition), and no event code is defined twice.
. "$(dirname "$0")/lib.sh"
python3 - "$SRC/config" <<'PY' || fail "dictionary documents"
import collections, sys, yaml

class Strict(yaml.SafeLoader):
    pass

def mapping(loader, node):
    seen = set()
    for key_node, _ in node.value:
        key = loader.construct_object(key_node)
        if key in seen:
            raise yaml.constructor.ConstructorError(None, None, "key %r twice" % key, key_node.start_mark)
        seen.add(key)
    return yaml.SafeLoader.construct_mapping(loader, node)

Strict.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, mapping)
bad = 0
for name in ("event_dict.yaml", "customer_output_dict.yaml"):
    path = sys.argv[1] + "/" + name
    try:
        docs = list(yaml.load_all(open(path), Loader=Strict))
    except yaml.YAMLError as e:
        print("%s: %s" % (name, e)); bad += 1; continue
    codes = collections.Counter(d["event_code"] for d in docs if isinstance(d, dict) and "event_code" in d)
    for code, n in sorted(codes.items()):
        if n > 1:
            print("%s: event_code %s defined %d times" % (name, code, n)); bad += 1
sys.exit(1 if bad else 0)
PY
