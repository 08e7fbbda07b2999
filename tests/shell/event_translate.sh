# Offsets from the translation dictionaries: base table, default table,
# 900-999 as themselves, 1 otherwise; no dictionary for type -1.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC/tests/data/events/http_fixture.yaml" "$APP/config/http_translation_dict.yaml"
cp "$SRC/config/errno_translation_dict.yaml" "$APP/config/"
tt() { KAPPDIR=$APP "$TT" event "$@"; }

expect_eq "$(tt translate http 168000 2 4 950 951 1200 899)" \
  "$(printf '2 7\n4 40\n950 3\n951 951\n1200 1\n899 1')" "base 168000"
expect_eq "$(tt translate http 169000 2 4 950)" "$(printf '2 5\n4 1\n950 3')" "base 169000"
expect_eq "$(tt translate -1 168000 17 999 1000 -3)" "$(printf '17 17\n999 999\n1000 1\n-3 1')" "type -1"

# A type without a file: one message at its first use (on standard error),
# then the fall-backs.
expect_eq "$(tt translate netapp 168000 2 950 2>"$WORK/err")" "$(printf '2 1\n950 950')" "missing dictionary"
expect_eq "$(cat "$WORK/err")" \
  "Failed to open netapp translation dictionary: $APP/config/netapp_translation_dict.yaml" "missing dictionary: message"

# The shipped errno table is keyed by this platform's values (python's errno
# module reads the same C library).
read -r enoent eacces <<<"$(python3 -c 'import errno; print(errno.ENOENT, errno.EACCES)')"
expect_eq "$(tt translate errno 5000 "$enoent" "$eacces")" "$(printf '%s 3\n%s 14' "$enoent" "$eacces")" "errno"

# Every shipped translation dictionary loads: a header and integer tables.
for f in "$SRC"/config/*_translation_dict.yaml; do
  python3 - "$f" <<'PY' || fail "python cannot read $f"
import sys, yaml
docs = list(yaml.safe_load_all(open(sys.argv[1])))
assert docs[0]["schema_version"] == 1 and "dictionary_version" in docs[0]
for d in docs[1:]:
    assert all(isinstance(k, int) or k == "event_code" for k in d) and all(isinstance(v, int) for v in d.values())
PY
  out=$(tt translate-file http "$f" 0 1)
  case "$out" in "1 "*) ;; *) fail "$f: $out" ;; esac
done
echo ok
