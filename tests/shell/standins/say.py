#!/usr/bin/env python3
"""A helper program that says what it is told to, for the output handlers'
tests: say.py OUT ERR [STATUS] [--chunk N]

Writes the bytes of file OUT to standard output, then those of file ERR to
standard error ("-" for either: nothing), N bytes per write (the whole file
in one write without --chunk), and exits with STATUS (default 0). Other
options ("--NAME VALUE" or "--NAME=VALUE", as a job runner adds them) are
ignored."""
import os
import sys


def parse(argv):
    """The positional words and the chunk size."""
    words, chunk, i = [], 0, 0
    while i < len(argv):
        arg = argv[i]
        if not arg.startswith("--"):
            words.append(arg)
        elif "=" in arg:
            if arg.startswith("--chunk="):
                chunk = int(arg.split("=", 1)[1])
        else:
            if i + 1 < len(argv) and not argv[i + 1].startswith("--"):
                i += 1
                if arg == "--chunk":
                    chunk = int(argv[i])
        i += 1
    return words, chunk


def main(argv):
    words, chunk = parse(argv)
    if len(words) not in (2, 3) or chunk < 0:
        sys.stderr.write(__doc__)
        return 2
    for path, fd in ((words[0], 1), (words[1], 2)):
        if path == "-":
            continue
        with open(path, "rb") as f:
            data = f.read()
        step = chunk or max(len(data), 1)
        for start in range(0, len(data), step):
            piece = memoryview(data)[start:start + step]
            while piece:
                piece = piece[os.write(fd, piece):]
    return int(words[2]) if len(words) == 3 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
