#!/bin/bash
# A local backup onto a file system that refuses every mode and owner (a
# FUSE mount, bindfs --chmod-deny --chown-deny, as some FUSE and network
# file systems behave): in listing mode, manifest mode and a restore into
# an earlier restore, each changed file holds the new data under its name
# after one run, a warning names each file whose attributes were refused,
# the run ends 11 and leaves no temporary; an unchanged rerun writes no
# data (each file keeps its inode) and ends 11 with the same warnings.
. "$(dirname "$0")/lib.sh"
mount_bindfs "$WORK/under" "$WORK/disk" --chmod-deny --chown-deny
. "$(dirname "$0")/plaindisk/common.sh"
refused_attributes "$WORK/disk" a big d/c own
echo done
