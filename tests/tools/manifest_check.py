#!/usr/bin/env python3
"""Independent check of a manifest file, written from the record-store file
format alone:

    manifest_check.py FILE [--tree SLAVE_ROOT] [--header] [--keys]

Checks every line's record CRC (zlib.crc32 over the line with its CRC value
as eight '0'), the whole-file digest in the trailer (SHA-0 compression of the
full 64-byte blocks, SHA-1 compression of the padded tail), the header and
trailer placement, and that payload keys come in manifest path order
(component by component in byte order, every directory after all of its
descendants, the root last), each key once.

--tree: every record agrees with os.lstat of its object under SLAVE_ROOT
(type, size, permission and type bits, modification time, link target) and
every object under SLAVE_ROOT has a record.
--header: prints the header values, one "key=value" a line.
--keys: prints the payload keys in file order, one a line.

Exit 0 when everything holds; 1 with one line per fault on standard error.
"""
import os
import re
import stat
import struct
import sys
import zlib

CRC_KEY = "_internal_record_crc"
SHA_KEY = "_internal_file_sha1_hash"


def unescape(text):
    """The text of an escaped key or value: "&amp;" is '&', "&#N;" is byte N
    modulo 256 (no digits: byte 0), left to right in one pass."""
    def repl(m):
        if m.group(0) == "&amp;":
            return "&"
        return chr(int(m.group(1) or "0") % 256)
    return re.sub(r"&amp;|&#([0-9]{0,5});", repl, text)


def split_fields(line):
    """[(raw key, raw value)] of one line, in order."""
    fields = []
    for part in line.split(","):
        if "=" not in part:
            raise ValueError("field without '=': %r" % part)
        key, value = part.split("=", 1)
        fields.append((key, value))
    return fields


def rol(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def compress(state, block, sha1):
    w = list(struct.unpack(">16I", block))
    for t in range(16, 80):
        x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16]
        w.append(rol(x, 1) if sha1 else x)
    a, b, c, d, e = state
    for t in range(80):
        if t < 20:
            f, k = (b & c) | (~b & d), 0x5A827999
        elif t < 40:
            f, k = b ^ c ^ d, 0x6ED9EBA1
        elif t < 60:
            f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
        else:
            f, k = b ^ c ^ d, 0xCA62C1D6
        a, b, c, d, e = (rol(a, 5) + (f & 0xFFFFFFFF) + e + k + w[t]) & 0xFFFFFFFF, a, rol(b, 30), c, d
    return [(s + v) & 0xFFFFFFFF for s, v in zip(state, (a, b, c, d, e))]


def file_digest(data):
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0]
    full = len(data) // 64 * 64
    for i in range(0, full, 64):
        state = compress(state, data[i:i + 64], False)
    tail = data[full:] + b"\x80"
    tail += b"\x00" * ((56 - len(tail)) % 64) + struct.pack(">Q", 8 * len(data))
    for i in range(0, len(tail), 64):
        state = compress(state, tail[i:i + 64], True)
    return "".join("%08x" % s for s in state)


def path_less(a, b):
    """Manifest path order: True when a sorts before b."""
    ca = a.encode("latin-1").split(b"/") if a else []
    cb = b.encode("latin-1").split(b"/") if b else []
    for x, y in zip(ca, cb):
        if x != y:
            return x < y
    # one is an ancestor of the other (or equal): the descendant comes first
    return len(ca) > len(cb)


def type_of(st):
    if stat.S_ISDIR(st.st_mode):
        return "directory"
    if stat.S_ISLNK(st.st_mode):
        return "symlink"
    if stat.S_ISREG(st.st_mode):
        return "file"
    return "other"


def main(argv):
    args = argv[1:]
    tree = None
    show_header = "--header" in args
    show_keys = "--keys" in args
    args = [a for a in args if a not in ("--header", "--keys")]
    if "--tree" in args:
        i = args.index("--tree")
        tree = args[i + 1]
        del args[i:i + 2]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    faults = []
    with open(args[0], "rb") as f:
        data = f.read()
    if not data.endswith(b"\n"):
        faults.append("the file does not end with a line feed")
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    hash_input = b""
    header = None
    trailer = None
    records = {}
    order = []
    for n, raw in enumerate(lines, 1):
        line = raw.decode("latin-1")
        try:
            fields = split_fields(line)
        except ValueError as e:
            faults.append("line %d: %s" % (n, e))
            continue
        crc_at = [i for i, (k, _) in enumerate(fields) if k == CRC_KEY]
        if len(crc_at) != 1:
            faults.append("line %d: %d CRC fields" % (n, len(crc_at)))
            continue
        zeroed = [(k, "0" * len(v) if k == CRC_KEY else v) for k, v in fields]
        p = ",".join("%s=%s" % kv for kv in zeroed)
        stored = int(fields[crc_at[0]][1], 16)
        if zlib.crc32(p.encode("latin-1")) & 0xFFFFFFFF != stored:
            faults.append("line %d: record CRC mismatch" % n)
        o = ",".join("%s=%s" % ((k, "0" * len(v)) if k == SHA_KEY else (k, v)) for k, v in zeroed)
        hash_input += o.encode("latin-1")
        values = {unescape(k): unescape(v) for k, v in fields}
        if fields[0][0] != "":
            faults.append("line %d: does not start with the primary key" % n)
            continue
        kind = values.get("_internal_type")
        if kind == "header":
            if n != 1:
                faults.append("line %d: header not first" % n)
            header = values
        elif kind == "trailer":
            if n != len(lines):
                faults.append("line %d: trailer not last" % n)
            trailer = values
        elif kind is not None:
            faults.append("line %d: unknown internal type %s" % (n, kind))
        else:
            key = values[""]
            if order and not path_less(order[-1], key):
                faults.append("line %d: key %r does not sort after %r" % (n, key, order[-1]))
            order.append(key)
            records[key] = values
    if header is None:
        faults.append("no header")
    if trailer is None:
        faults.append("no trailer")
    elif trailer.get(SHA_KEY) != file_digest(hash_input):
        faults.append("file digest mismatch: stored %s computed %s" % (trailer.get(SHA_KEY), file_digest(hash_input)))

    if tree is not None:
        seen = set()
        for key, values in records.items():
            where = os.path.join(tree, key) if key else tree
            try:
                st = os.lstat(where)
            except OSError:
                faults.append("%r: recorded but missing in the tree" % key)
                continue
            seen.add(key)
            kind = type_of(st)
            if values.get("type") != kind:
                faults.append("%r: type %s, tree has %s" % (key, values.get("type"), kind))
                continue
            if kind == "file" and int(values.get("st_size", "0")) != st.st_size:
                faults.append("%r: size %s, tree has %d" % (key, values.get("st_size", "0"), st.st_size))
            if kind != "symlink" and int(values.get("st_mode", "0"), 8) != st.st_mode:
                faults.append("%r: mode %s, tree has %o" % (key, values.get("st_mode"), st.st_mode))
            if int(values.get("st_mtime", "0")) != int(st.st_mtime):
                faults.append("%r: mtime %s, tree has %d" % (key, values.get("st_mtime"), int(st.st_mtime)))
            if kind == "symlink" and values.get("link_target") != os.readlink(where):
                faults.append("%r: link target %r, tree has %r" % (key, values.get("link_target"), os.readlink(where)))
        for top, dirs, files in os.walk(tree):
            for name in dirs + files:
                rel = os.path.relpath(os.path.join(top, name), tree)
                if rel not in records:
                    faults.append("%r: in the tree but not recorded" % rel)
        if "" not in records:
            faults.append("the root has no record")

    if show_header and header:
        for k in sorted(header):
            if not k.startswith("_internal") and k:
                print("%s=%s" % (k, header[k]))
    if show_keys:
        for key in order:
            print(key)
    for fault in faults:
        sys.stderr.write(fault + "\n")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
