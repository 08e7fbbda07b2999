# A writer killed with SIGKILL at random moments, 200 times, never leaves an
# empty, truncated or unparsable group file: every kill finds the old or the
# new file, with all of its keys; the temporaries the kills leave are gone
# once another process reads the group. (The writers are forked by test-tool so
# that each round costs a record, not a program start.)
. "$(dirname "$0")/lib.sh"

DIR="$WORK/private"
KEYS=60
args=()
for ((k = 0; k < KEYS; k++)); do args+=("key$k=initial-$k"); done
$TT config record "$DIR" Killed "${args[@]}" || fail "seeding the group"

mkdir "$WORK/snapshots"
$TT config kill-loop "$DIR" Killed "$KEYS" 200 "$WORK/snapshots" || fail "kill-loop"

# Every file found after a kill, checked again by PyYAML.
python3 - "$WORK/snapshots" "$KEYS" <<'PY' || fail "snapshots"
import os, sys, yaml
directory, keys = sys.argv[1], int(sys.argv[2])
names = os.listdir(directory)
assert len(names) == 200, len(names)
changed = 0
for name in names:
    data = yaml.safe_load(open(os.path.join(directory, name)))
    assert isinstance(data, dict) and len(data) == keys, name
    assert all(str(v).startswith(("value-", "initial-")) for v in data.values()), name
    changed += any(str(v).startswith("value-") for v in data.values())
assert changed == 200, changed  # every writer got its records in before the kill
PY
expect_eq "$(stat -c %a "$DIR/Killed.yaml")" 600 "group file mode"
echo "temporaries the kills left: $(ls -A "$DIR" | grep -c '^\.Killed\.yaml\.' || true)"
expect_eq "$($TT config recall "$DIR" Killed | wc -l)" "$KEYS" "keys recalled after the kills"
# The next process that reads the group removes what the killed writers left.
expect_eq "$(ls -A "$DIR" | grep -c '^\.Killed' || true)" 0 \
  "no temporary of a killed writer is left once the group is read again ($(ls -A "$DIR" | grep '^\.Killed' | head -n 3 | tr '\n' ' '))"
echo OK
