#!/usr/bin/env python3
"""Makes a deterministic sample tree for the engine's benchmarks and checks.

    mktree.py DIR [FILES] [LARGE_MIB]

FILES small files (default 20000) spread over FILES/100 folders (at least
one), sizes 0 to 48 KiB, plus one LARGE_MIB file (default 256; 0 for none),
a symbolic link and a hard-link pair. The same arguments always give the same
tree: contents come from a fixed seed and every time is fixed. A missing DIR
appears only once whole (made beside it, see wholetree.py): an interrupted
making leaves none.
"""
import os
import random
import sys

from wholetree import make_whole


def main():
    if len(sys.argv) < 2 or len(sys.argv) > 4:
        sys.exit(__doc__)
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    large_mib = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    if files < 0 or large_mib < 0:
        sys.exit("FILES and LARGE_MIB must not be negative")
    make_whole(root, lambda path: fill(path, files, large_mib))


def fill(root, files, large_mib):
    rng = random.Random(20170825)
    folders = max(1, files // 100)
    stamp = 1500000000
    os.makedirs(root, exist_ok=True)
    dirs = []
    for d in range(folders):
        path = os.path.join(root, "d%03d" % (d // 20), "f%05d" % d)
        os.makedirs(path, exist_ok=True)
        dirs.append(path)
    for i in range(files):
        size = rng.choice((0, rng.randrange(1, 512), rng.randrange(512, 49152)))
        path = os.path.join(dirs[i % folders], "file%06d.dat" % i)
        with open(path, "wb") as out:
            out.write(rng.getrandbits(8 * size).to_bytes(size, "little") if size else b"")
        os.utime(path, (stamp + i, stamp + i))
    if large_mib:
        block = rng.getrandbits(8 * 1048576).to_bytes(1048576, "little")
        with open(os.path.join(root, "large.bin"), "wb") as out:
            for n in range(large_mib):
                out.write(bytes([n & 0xFF]) + block[1:])
        os.utime(os.path.join(root, "large.bin"), (stamp, stamp))
    pair = os.path.join(root, "linked-a")
    with open(pair, "wb") as out:
        out.write(b"hard-linked pair\n")
    if not os.path.exists(os.path.join(root, "linked-b")):
        os.link(pair, os.path.join(root, "linked-b"))
    if not os.path.lexists(os.path.join(root, "symlink")):
        os.symlink("linked-a", os.path.join(root, "symlink"))
    os.utime(pair, (stamp, stamp))
    for path in sorted(set(os.path.dirname(p) for p in dirs), reverse=True) + dirs:
        os.utime(path, (stamp, stamp))
    os.utime(root, (stamp, stamp))


if __name__ == "__main__":
    main()
