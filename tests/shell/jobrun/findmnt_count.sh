#!/bin/sh
# Records in $FINDMNT_OUT how many mounts stand on $FINDMNT_TARGET, and their type.
findmnt -n -o FSTYPE --mountpoint "$FINDMNT_TARGET" | sort | uniq -c | tr -s ' ' > "$FINDMNT_OUT"
