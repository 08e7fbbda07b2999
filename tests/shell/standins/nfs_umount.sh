#!/bin/sh
# The unmount program of the NFS stand-in (setting "unmount_program"); see
# nfs_standin.py beside it.
exec python3 "$(dirname "$(readlink -f "$0")")/nfs_standin.py" umount "$0" "$@"
