#!/bin/sh
# A mount or unmount program that only records how it was called, one line
# per call in $MOUNT_LOG: its own name, then its arguments separated by "|".
# A credentials file named by "-o credentials=FILE" adds the line
# "credentials|FILE|MODE|OWNER|CONTENT" (its lines joined by ";").
# With $MOUNT_SPY set, the user nobody reads this program's command line from
# /proc while it runs, as any local user can, into that file ("" for NUL).
# Exits with $MOUNT_CODE (default 0).
{
  printf '%s' "$(basename "$0")"
  for a in "$@"; do printf '|%s' "$a"; done
  printf '\n'
  previous=
  for a in "$@"; do
    if [ "$previous" = -o ] && [ "${a#credentials=}" != "$a" ]; then
      file=${a#credentials=}
      printf 'credentials|%s|%s|%s\n' "$file" "$(stat -c '%a|%U' "$file")" "$(tr '\n' ';' <"$file")"
    fi
    previous=$a
  done
} >> "$MOUNT_LOG"
if [ -n "${MOUNT_SPY:-}" ]; then
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups cat "/proc/$$/cmdline" | tr '\0' ' ' >"$MOUNT_SPY"
fi
exit "${MOUNT_CODE:-0}"
