#!/usr/bin/env python3
"""Makes a deterministic sample tree for the backup benchmarks and the main job.

Usage: mktree.py DIR [--files N] [--bytes B] [--seed S]
  DIR      made when missing (beside it, appearing only once whole, see
           wholetree.py: an interrupted making leaves none); must be empty
  --files  how many regular files (default 20000)
  --bytes  their total size (default 430 MB, 430000000)
  --seed   the random seed (default 1)

Sizes follow a log-uniform spread from 0 bytes to 64 MiB, scaled so they sum
to about --bytes; files sit 100 to a folder, folders two deep.  The tree also
holds an empty folder, a symbolic link, and a hard-link pair, and its files
have modes 0600, 0644 and 0755 and modification times in the past.
"""
import argparse
import math
import os
import random
import sys

from wholetree import make_whole


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--bytes", type=int, default=430000000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if os.path.isdir(args.dir) and os.listdir(args.dir):
        sys.exit("mktree: %s is not empty" % args.dir)
    make_whole(args.dir, lambda path: fill(path, args))


def fill(root, args):
    os.makedirs(root, exist_ok=True)
    rng = random.Random(args.seed)
    raw = [math.exp(rng.uniform(0, math.log(64 << 20))) - 1 for _ in range(args.files)]
    scale = args.bytes / max(sum(raw), 1)
    sizes = [min(int(r * scale), 64 << 20) for r in raw]
    block = rng.randbytes(1 << 20) if hasattr(rng, "randbytes") else os.urandom(1 << 20)
    modes = [0o600, 0o644, 0o755]
    for i, size in enumerate(sizes):
        folder = os.path.join(root, "d%02d" % (i // 1000), "e%02d" % (i // 100 % 10))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "f%05d.bin" % i)
        with open(path, "wb") as out:
            out.write(i.to_bytes(8, "little"))  # no two files alike
            left = max(size - 8, 0)
            while left > 0:
                piece = block[: min(left, len(block))]
                out.write(piece)
                left -= len(piece)
        os.chmod(path, modes[i % 3])
        stamp = 1500000000 + i * 60
        os.utime(path, (stamp, stamp))
    os.makedirs(os.path.join(root, "empty"), exist_ok=True)
    first = os.path.join("d00", "e00", "f00000.bin")
    os.symlink(first, os.path.join(root, "link"))
    os.link(os.path.join(root, first), os.path.join(root, "hardlink"))


if __name__ == "__main__":
    main()
