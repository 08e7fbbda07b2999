#!/bin/bash
# A local backup, as root, onto an exFAT volume (a USB drive as it comes),
# which keeps no owners: a file of another owner changes. In listing mode,
# manifest mode and a restore into an earlier restore it holds the new data
# under its name after one run, a warning names it, the run ends 11 and
# leaves no temporary; an unchanged rerun writes no data (each file keeps
# its inode) and ends 11 with the same warning.
. "$(dirname "$0")/lib.sh"
mount_exfat "$WORK/disk"
. "$(dirname "$0")/plaindisk/common.sh"
refused_attributes "$WORK/disk" own
echo done
