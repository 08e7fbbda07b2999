#!/bin/bash
# With --enable_xattr, a local backup onto an exFAT volume (a USB drive as
# it comes), which keeps no extended attributes: in listing and manifest
# mode each run reads the backup's root and folders as any other's, writes
# every file under its name with the tree's data, names each file and
# folder whose user attributes were not stored in a warning and ends 11,
# leaving no temporary; an unchanged rerun writes no data and says the
# same; a restore from the backup restores every file, with no attribute.
. "$(dirname "$0")/lib.sh"
need_user_xattrs
mount_exfat "$WORK/disk"
. "$(dirname "$0")/plaindisk/common.sh"
no_xattrs "$WORK/disk"
echo done
