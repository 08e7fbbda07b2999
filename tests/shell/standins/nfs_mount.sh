#!/bin/sh
# The mount program of the NFS stand-in (setting "mount_program"); see
# nfs_standin.py beside it.
exec python3 "$(dirname "$(readlink -f "$0")")/nfs_standin.py" mount "$0" "$@"
