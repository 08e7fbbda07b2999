#!/bin/sh
# A mount or unmount program that only records how it was called, one line
# per call in $MOUNT_LOG: its own name, then its arguments separated by "|".
# Exits with $MOUNT_CODE (default 0).
{
  printf '%s' "$(basename "$0")"
  for a in "$@"; do printf '|%s' "$a"; done
  printf '\n'
} >> "$MOUNT_LOG"
exit "${MOUNT_CODE:-0}"
