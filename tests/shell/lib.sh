# Shared helpers of the shell tests. BIN, SRC and TT come from CTest.
set -euo pipefail
: "${BIN:?}" "${SRC:?}" "${TT:?}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() { [ "$1" == "$2" ] || fail "${3:-value}: expected [$2], got [$1]"; }
