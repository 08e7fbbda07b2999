# Replacing the output dictionary with a downloaded file (the ".tmp" beside
# it): a clean replacement becomes the dictionary byte for byte and is what
# a new process reads; a broken or empty one leaves the old file in place.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
CFG=$APP/config
YAML=$CFG/customer_output_dict.yaml
TMP=$YAML.tmp
mkdir -p "$CFG"
cp "$SRC"/config/*.yaml "$CFG/"
export KAPPDIR=$APP
touch -d '2001-02-03 04:05:06' "$YAML"
"$TT" output dict-load >/dev/null  # writes the cache
count=$(python3 -c 'import sys, yaml; print(len(list(yaml.safe_load_all(open(sys.argv[1])))) - 2)' "$YAML")
expect_eq "$("$TT" output dict-load)" "definitions $count schema 1 version 1.0.0" "shipped dictionary"
cp "$YAML" "$WORK/original.yaml"
summary() { "$TT" output dict-load | tail -n1; }

# A valid replacement: a new version with one changed format.
sed -e 's/^dictionary_version: .*/dictionary_version: "2.0.0"/' \
    -e 's/^format_stdio: "\$1"$/format_stdio: "[new] $1"/' "$YAML" >"$WORK/new.yaml"
cmp -s "$WORK/new.yaml" "$YAML" && fail "the replacement does not differ"
cp "$WORK/new.yaml" "$TMP"
expect_eq "$("$TT" output reload | tail -n1)" "definitions $count schema 1 version 2.0.0" "reload of a clean replacement"
cmp "$WORK/new.yaml" "$YAML" || fail "dictionary differs from the replacement"
[ ! -e "$TMP" ] || fail "replacement left behind"
expect_eq "$(summary)" "definitions $count schema 1 version 2.0.0" "new process"
expect_eq "$("$TT" output render format_stdio 258 boom | tail -n1)" "[new] boom" "new format in a new process"

# A syntax error: the message, the file untouched, the replacement removed.
printf 'schema_version: 1\ndictionary_version: "3.0.0"\nformat_parse: [oops\n' >"$TMP"
out=$("$TT" output reload 2>"$WORK/err")
grep -q "^YAML Exception : .* in file $YAML\$" "$WORK/err" || fail "no YAML message: $(cat "$WORK/err")"
expect_eq "$(tail -n1 <<<"$out")" "definitions $count schema 1 version 2.0.0" "after a broken replacement"
expect "nothing of the broken replacement on standard output" ! grep -q "YAML Exception" <<<"$out"
cmp "$WORK/new.yaml" "$YAML" || fail "dictionary changed by a broken replacement"
[ ! -e "$TMP" ] || fail "broken replacement left behind"

# An empty file and a header without definitions are not adopted either.
for text in '' 'schema_version: 1\ndictionary_version: "4"\nformat_parse: x\nformat_parse_delimiter: "|"\n'; do
  printf "$text" >"$TMP"
  expect_eq "$("$TT" output reload | tail -n1)" "definitions $count schema 1 version 2.0.0" "unusable replacement"
  cmp "$WORK/new.yaml" "$YAML" || fail "dictionary changed by an unusable replacement"
  [ ! -e "$TMP" ] || fail "unusable replacement left behind"
done

# Back to the original: identical content is adopted, the other processes follow.
cp "$WORK/original.yaml" "$TMP"
"$TT" output reload >/dev/null
cmp "$WORK/original.yaml" "$YAML" || fail "original not restored"
expect_eq "$(summary)" "definitions $count schema 1 version 1.0.0" "restored"
echo ok
