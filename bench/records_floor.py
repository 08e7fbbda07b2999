#!/usr/bin/env python3
"""The floor of the record store's work, for bench_records to compare with.

  records_floor.py write PATH COUNT   one os.write per line, lines of the
                                      records benchmark's shape
  records_floor.py read PATH          iterates over the lines of PATH

Prints the seconds taken (the file is left for the caller to remove).
"""
import os
import sys
import time


def line(i):
    block, rest = divmod(i, 1001)
    key = "d%05d/f%03d" % (block, rest) if rest < 1000 else "d%05d" % block
    return ("=%s,hash=0123456789abcdef0123456789abcdef01234567,st_mode=100644,"
            "st_mtime=%d,st_size=%d,_internal_record_crc=00000000\n"
            % (key, 1700000000 + i, i * 7)).encode()


def write(path, count):
    start = time.perf_counter()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for i in range(count):
            os.write(fd, line(i))
    finally:
        os.close(fd)
    return time.perf_counter() - start


def read(path):
    start = time.perf_counter()
    n = 0
    with open(path, "rb") as f:
        for _ in f:
            n += 1
    return time.perf_counter() - start


if __name__ == "__main__":
    if sys.argv[1] == "write":
        print("%.6f" % write(sys.argv[2], int(sys.argv[3])))
    else:
        print("%.6f" % read(sys.argv[2]))
