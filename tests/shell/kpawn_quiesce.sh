# Activations and quiescings through test-tool kpawn: a thousand cycles (and
# fifty with a child) leave the process's descriptor count as it was; a child
# that keeps running and keeps its streams open is quiesced within the pump's
# 500 ms wait, after what it already wrote; the registry's debug lines
# (component "KpawnIo", level vvv) name the child's descriptors, and a
# refused activation logs none.
. "$(dirname "$0")/lib.sh"

use_app_dir

# A thousand activations quiesced at once, and fifty that serve a child.
for cycles in "1000" "50 -- true"; do
  got=$("$TT" kpawn --cycles $cycles)
  [[ "$got" =~ ^fds_before=([0-9]+)\ fds_after=([0-9]+)$ ]] || fail "cycles: $got"
  expect_eq "${BASH_REMATCH[2]}" "${BASH_REMATCH[1]}" "descriptors after $cycles cycles"
done

got=$("$TT" kpawn --quiesce-after 0.3 -- sh -c 'echo early; echo also >&2; exec sleep 30')
expect_eq "$(sed -n 1,3p <<<"$got" | sort | paste -sd' ')" "E:also O:early QUIESCED" "running child"
ms=$(sed -n 's/^quiesce_ms=//p' <<<"$got")
# Within the pump's wait, not the child's 30 s (late on a loaded machine).
[ -n "$ms" ] && [ "$ms" -lt 10000 ] || fail "quiescing a running child took ${ms:-?} ms"

# Debug lines at vvv: activation, then quiescing and quiesced, all naming
# the same three descriptors.
"$TT" kpawn --logdir "$WORK/log1" --debug vvv -- true >/dev/null
LOG=$WORK/log1/Logs/raw-$TODAY.log
lines=$(awk -F'\t' '$2 == 2 && $4 == "KpawnIo" {print $10}' "$LOG")
[[ "$(head -n1 <<<"$lines")" =~ ^Activate\ handlers\ for\ i/o/e\ ([0-9]+/[0-9]+/[0-9]+)$ ]] \
  || fail "activation line: $lines"
fds=${BASH_REMATCH[1]}
expect_eq "$lines" "Activate handlers for i/o/e $fds
Quiescing handlers for i/o/e $fds
Quiesced handlers for i/o/e $fds" "registry debug lines"

"$TT" kpawn --logdir "$WORK/log2" --debug vvv --handler nosuchhandler -- true >/dev/null
expect_eq "$(awk -F'\t' '$4 == "KpawnIo"' "$WORK/log2/Logs/raw-$TODAY.log")" "" "refused activation logs nothing"
echo ok
