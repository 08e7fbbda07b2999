#!/usr/bin/env python3
"""Stand-in of the NFS mount and unmount programs, run through nfs_mount.sh
and nfs_umount.sh (the daemon's settings "mount_program" and
"unmount_program"). There is no NFS server: the exports of server S are the
folders below $STANDIN_DIR/exports/S.

  nfs_mount.sh -t nfs -- S:PATH TARGET   the tree of $STANDIN_DIR/exports/S/PATH
                                         appears at the empty folder TARGET
  nfs_umount.sh -- TARGET                TARGET is an empty folder again

As on a real mount, TARGET stays a folder (the sync engine refuses a master
that is a link): the export's folder is moved to TARGET, and a link to it
takes the export's place, so what the appliance's helper does to the share
shows at TARGET and the other way round; the unmount moves it back. Both
must lie on one file system.

Exit status 0, or 32 (as mount and umount give for a failed operation) when
the export is missing or already mounted, TARGET is not an empty folder, or
(unmount) nothing is mounted on TARGET; 2 on a bad call. The test's files
steer it first (standin_common.py; the operation words are "mount" and
"umount"); the records are mount.N.argv and umount.N.argv."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import standin_common  # noqa: E402

FAILED = 32


def operands(words, with_type):
    """The operands after "--" (and the type of "-t TYPE" before it)."""
    if "--" not in words:
        standin_common.fail("usage: no \"--\" before the operands", 2)
    at = words.index("--")
    head, rest = words[:at], words[at + 1:]
    fs_type = None
    if with_type and head[:1] == ["-t"] and len(head) == 2:
        fs_type, head = head[1], []
    if head:
        standin_common.fail("usage: unknown options %r" % head, 2)
    return fs_type, rest


def exports():
    return os.path.realpath(os.path.join(standin_common.standin_dir(), "exports"))


def mount(words):
    fs_type, rest = operands(words, True)
    if fs_type != "nfs" or len(rest) != 2 or ":" not in rest[0]:
        standin_common.fail("usage: -t nfs -- SERVER:PATH TARGET", 2)
    server, path = rest[0].split(":", 1)
    target = os.path.abspath(rest[1])
    export = os.path.normpath(os.path.join(exports(), server, path.lstrip("/")))
    if not server or not export.startswith(exports() + "/") or os.path.islink(export) or not os.path.isdir(export):
        standin_common.fail("mount: %s: no such export, or mounted already" % rest[0], FAILED)
    if os.path.islink(target) or not os.path.isdir(target) or os.listdir(target):
        standin_common.fail("mount: %s: not an empty folder" % target, FAILED)
    os.rmdir(target)
    try:
        os.rename(export, target)
    except OSError as e:
        os.mkdir(target, 0o755)
        standin_common.fail("mount: %s: %s" % (target, e.strerror), FAILED)
    os.symlink(target, export)
    return 0


def umount(words):
    _, rest = operands(words, False)
    if len(rest) != 1:
        standin_common.fail("usage: -- TARGET", 2)
    target = os.path.abspath(rest[0])
    export = None
    for folder, dirs, _ in os.walk(exports()):
        for name in dirs:
            link = os.path.join(folder, name)
            if os.path.islink(link) and os.readlink(link) == target:
                export = link
    if export is None or os.path.islink(target) or not os.path.isdir(target):
        standin_common.fail("umount: %s: not mounted" % target, FAILED)
    os.unlink(export)
    os.rename(target, export)
    os.mkdir(target, 0o755)
    return 0


def main(argv):
    if len(argv) < 2 or argv[0] not in ("mount", "umount"):
        standin_common.fail("usage: nfs_standin.py mount|umount PROGRAM ARG...", 2)
    op, words = argv[0], argv[2:]
    standin_common.record_argv(op, argv[1:])
    status = standin_common.steer(op)
    if status != 0:
        return status
    return mount(words) if op == "mount" else umount(words)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
