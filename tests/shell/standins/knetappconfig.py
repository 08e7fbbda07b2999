#!/usr/bin/env python3
"""Stand-in of the NetApp helper, placed by tests as $APP/KNetAppConfig:

  KNetAppConfig --command sanity_check|verify_sharename|snapshot|unsnapshot
                --config_file F [--path P] [--snap_name N] [other options]

The appliance is a folder: the share P of server S is
$STANDIN_DIR/exports/S/P (what an NFS mount of S:P shows; see
nfs_standin.py). The stand-in reads F as the daemon does ("key: value"
lines, server blocks up to "sources", a source block per "path") and finds
the source P, its server and its mount.

  sanity_check      F names at least one server with a source
  verify_sharename  P is a source of F and its share exists
  snapshot          copies the share's tree (less its ".snapshot") to the
                    share's .snapshot/N, so the mount shows it as
                    MOUNT/.snapshot/N
  unsnapshot        removes the share's .snapshot/N

Exit status 0, 1 when the check or operation fails, 2 on a bad call; the
test's files steer it first (standin_common.py; the operation word is the
command). The records are KNetAppConfig.N.argv. Nothing of F (its passwords
included) is written anywhere."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import standin_common  # noqa: E402

SNAPSHOTS = ".snapshot"


def read_sources(path):
    """(server, path, mount) of every source block of the file."""
    sources, server, in_sources, current = [], None, False, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if ":" not in line:
                continue
            key, value = (part.strip() for part in line.split(":", 1))
            if not key or not key[0].isascii() or not key[0].isalpha():
                continue
            if key == "server":
                server, in_sources, current = value, False, None
            elif key == "sources":
                in_sources = True
            elif in_sources and key == "path":
                current = [server, value, None]
                sources.append(current)
            elif in_sources and key == "mount" and current is not None:
                current[2] = value
    return [tuple(s) for s in sources if s[0] and s[1] and s[2]]


def share_folder(server, path):
    return os.path.join(standin_common.standin_dir(), "exports", server, path.lstrip("/"))


def plain_name(name):
    return name not in ("", ".", "..") and "/" not in name and "\0" not in name


def main(argv):
    standin_common.record_argv("KNetAppConfig", argv)
    found, _ = standin_common.options(argv[1:])
    command = found.get("command", "")
    if command not in ("sanity_check", "verify_sharename", "snapshot", "unsnapshot"):
        standin_common.fail("KNetAppConfig: unknown command %r" % command, 2)
    status = standin_common.steer(command)
    if status != 0:
        return status
    try:
        sources = read_sources(found.get("config_file", ""))
    except OSError as e:
        standin_common.fail("KNetAppConfig: configuration file: %s" % e.strerror)
    if command == "sanity_check":
        return 0 if sources else 1
    wanted = found.get("path", "")
    match = next((s for s in sources if s[1] == wanted), None)
    if match is None:
        standin_common.fail("KNetAppConfig: no source %r in the configuration file" % wanted)
    share = share_folder(match[0], match[1])
    if not os.path.isdir(share):
        standin_common.fail("KNetAppConfig: share %s:%s does not exist" % (match[0], match[1]))
    if command == "verify_sharename":
        return 0
    name = found.get("snap_name", "")
    if not plain_name(name):
        standin_common.fail("KNetAppConfig: bad snapshot name %r" % name, 2)
    snapshot = os.path.join(share, SNAPSHOTS, name)
    if command == "snapshot":
        if os.path.lexists(snapshot):
            shutil.rmtree(snapshot)
        os.makedirs(os.path.dirname(snapshot), exist_ok=True)
        shutil.copytree(share, snapshot, symlinks=True, ignore=lambda folder, names:
                        [SNAPSHOTS] if os.path.samefile(folder, share) else [])
        return 0
    if not os.path.isdir(snapshot):
        standin_common.fail("KNetAppConfig: no snapshot %r of %s:%s" % (name, match[0], match[1]))
    shutil.rmtree(snapshot)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
