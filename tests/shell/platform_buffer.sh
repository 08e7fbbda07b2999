# Argument and environment vectors built as TaskParameters start a real process.
. "$(dirname "$0")/lib.sh"

expect_eq "$("$TT" task-exec A=1 'B=two words' EMPTY= -- /usr/bin/env)" \
  "$(printf 'A=1\nB=two words\nEMPTY=')" "environment"
expect_eq "$("$TT" task-exec -- /usr/bin/env)" "" "empty environment"

# Enough arguments (and a long one) to grow both the slot table and the storage.
long=$(head -c 3000 /dev/zero | tr '\0' L)
args=()
for i in $(seq 1 45); do args+=("arg $i"); done
args+=("$long" "")
"$TT" task-exec X=y -- /usr/bin/printf '[%s]\n' "${args[@]}" >"$WORK/out"
printf '[%s]\n' "${args[@]}" >"$WORK/expected"
cmp "$WORK/out" "$WORK/expected" || fail "arguments differ"
echo ok
