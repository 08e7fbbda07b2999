#!/bin/bash
# With --enable_xattr, a local backup onto a file system without extended
# attributes (a FUSE mount, bindfs --xattr-none): in listing and manifest
# mode each run reads the backup's root and folders as any other's, writes
# every file under its name with the tree's data, names each file and
# folder whose user attributes were not stored in a warning and ends 11,
# leaving no temporary; an unchanged rerun writes no data and says the
# same; a restore from the backup restores every file, with no attribute.
. "$(dirname "$0")/lib.sh"
need_user_xattrs
mount_bindfs "$WORK/under" "$WORK/disk" --xattr-none
. "$(dirname "$0")/plaindisk/common.sh"
no_xattrs "$WORK/disk"
echo done
