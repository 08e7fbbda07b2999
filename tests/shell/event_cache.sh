# The event dictionary's binary cache: written by the first load, reused
# untouched, rebuilt when the YAML file changes or the cache is damaged, and
# never written for a YAML file that fails to parse. Load failures go to
# standard error and the filed messages, never to standard output.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
CFG=$APP/config
YAML=$CFG/event_dict.yaml
CACHE=$CFG/event_dict.cache
mkdir -p "$CFG"
cp "$SRC/config/event_dict.yaml" "$YAML"
export TOVRI_HOME=$WORK/home
load() { KAPPDIR=$APP "$TT" event dict-load 2>"$WORK/err"; }
# reported NAME LINE: the last load reported LINE on standard error and filed it.
reported() {
  expect_eq "$(cat "$WORK/err")" "$2" "$1: standard error"
  expect --show "$TOVRI_HOME/filedmessages" "$1: filed" grep -qxF -- "$2 @ $(date +%F)" \
    <(sed 's/T[0-9:.,+-]*$//' "$TOVRI_HOME/filedmessages")
}
mtime() { stat -c %Y "$1"; }
count=$(python3 -c 'import sys, yaml; print(len(list(yaml.safe_load_all(open(sys.argv[1])))) - 1)' "$YAML")
version=$(python3 -c 'import sys, yaml; print(next(yaml.safe_load_all(open(sys.argv[1])))["dictionary_version"])' "$YAML")
summary="definitions $count schema 1 version $version"

# First load: parsed from YAML, cache written.
[ ! -e "$CACHE" ] || fail "cache before the first load"
expect_eq "$(load)" "$summary" "first load"
[ -s "$CACHE" ] || fail "no cache after the first load"
cp "$CACHE" "$WORK/good.cache"

# Second load: reads the cache and leaves it alone.
touch -d '2001-02-03 04:05:06' "$CACHE"
old=$(mtime "$CACHE")
expect_eq "$(load)" "$summary" "second load"
expect_eq "$(mtime "$CACHE")" "$old" "cache mtime after a cached load"
cmp -s "$CACHE" "$WORK/good.cache" || fail "cache rewritten by a cached load"

# Touching the YAML file rebuilds the cache; a new definition takes effect.
printf -- '---\nevent_code: 777\n' >>"$YAML"
touch -d "@$(($(mtime "$YAML") + 60))" "$YAML"
expect_eq "$(load)" "definitions $((count + 1)) schema 1 version $version" "after touching the YAML"
[ "$(mtime "$CACHE")" != "$old" ] || fail "cache not rebuilt after touching the YAML"
KAPPDIR=$APP "$TT" event dict-query 777 | grep -q "^777 valid=1 debug=0 notice=1" || fail "new definition"
cp "$CACHE" "$WORK/good.cache"

# A truncated cache is discarded with its message and rebuilt.
truncate -s -8 "$CACHE"
out=$(load)
expect_eq "$out" "definitions $((count + 1)) schema 1 version $version" "truncated cache"
reported "truncated cache" "KEventDictionary.cpp: Corrupt cache archive detected; discarding"
cmp -s "$CACHE" "$WORK/good.cache" || fail "truncated cache not rebuilt"
expect_eq "$(load)" "definitions $((count + 1)) schema 1 version $version" "load after the rebuild"

# A YAML syntax error (python3-yaml refuses the file too): the message, an
# empty dictionary and no cache.
rm -f "$CACHE"
printf 'schema_version: 1\ndictionary_version: x\n---\nevent_code: [100\n' >"$YAML"
python3 -c 'import sys, yaml; list(yaml.safe_load_all(open(sys.argv[1])))' "$YAML" 2>/dev/null \
  && fail "python3-yaml accepted the broken file"
out=$(load)
case "$(cat "$WORK/err")" in
  "YAML Exception : "*" in file $YAML") ;;
  *) fail "syntax error message: $(cat "$WORK/err")" ;;
esac
expect_eq "$out" "definitions 0 schema -1 version " "dictionary after a syntax error"
[ ! -e "$CACHE" ] || fail "cache written for a broken YAML file"

# No configuration directory yet: it is created, and the missing file reported.
out=$(KAPPDIR=$WORK/fresh "$TT" event dict-load 2>"$WORK/err")
expect_eq "$out" "definitions 0 schema -1 version " "missing file: standard output"
reported "missing file" "Failed to open event dictionary: $WORK/fresh/config/event_dict.yaml"
[ -d "$WORK/fresh/config" ] || fail "configuration directory not created"
echo ok
