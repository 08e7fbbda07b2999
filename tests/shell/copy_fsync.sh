#!/bin/bash
# A copied file is flushed to disk before the copy counts as done, unless
# no_fsync says otherwise: the slave file is fsynced (seen with strace -y),
# and with no_fsync nothing is.  Both copies are cmp-equal.
. "$(dirname "$0")/lib.sh"
command -v strace >/dev/null || skip "strace is not installed"
strace -f -qq -o /dev/null true 2>/dev/null || skip "strace cannot trace processes here"
cd "$WORK" || fail "no work directory"
mkdir -p m s
head -c 3000000 /dev/urandom >m/f
while read -r options synced; do
  [ "$options" = - ] && options=
  rm -f s/f
  # shellcheck disable=SC2086
  strace -f -y -qq -e trace=fsync,fdatasync -o trace "$TT" copy m s f --buffer_size 1048576 --cache_path "$WORK/cache" $options >out 2>&1 ||
    fail "copy ($options): $(cat out)"
  cmp -s m/f s/f || fail "copy ($options) differs"
  flushed=$(grep -c "sync([0-9]*<$(realpath "$WORK")/s/f>)" trace || true)
  if [ "$synced" = yes ]; then
    [ "$flushed" -ge 1 ] || fail "the slave file was never flushed: $(cat trace)"
  else
    expect_eq "$(grep -c 'sync(' trace || true)" 0 "flushes with $options"
  fi
done <<'TABLE'
- yes
--no_fsync no
TABLE
exit 0
