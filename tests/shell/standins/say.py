#!/usr/bin/env python3
"""A helper program that says what it is told to, for the output handlers'
tests: say.py OUT ERR [STATUS] [--chunk N]

Writes the bytes of file OUT to standard output, then those of file ERR to
standard error ("-" for either: nothing), N bytes per write (the whole file
in one write without --chunk), and exits with STATUS (default 0)."""
import os
import sys


def main(argv):
    chunk = 0
    if "--chunk" in argv:
        at = argv.index("--chunk")
        chunk = int(argv[at + 1])
        del argv[at:at + 2]
    if len(argv) not in (2, 3) or chunk < 0:
        sys.stderr.write(__doc__)
        return 2
    for path, fd in ((argv[0], 1), (argv[1], 2)):
        if path == "-":
            continue
        with open(path, "rb") as f:
            data = f.read()
        step = chunk or max(len(data), 1)
        for start in range(0, len(data), step):
            piece = memoryview(data)[start:start + step]
            while piece:
                piece = piece[os.write(fd, piece):]
    return int(argv[2]) if len(argv) == 3 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
