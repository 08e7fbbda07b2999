#!/usr/bin/env python3
"""A small storage server for the WebDAV back end's tests.

It speaks what the back end expects of the maker's storage server, in
Python 3's standard library only, on a free loopback port:

  PUT          whole or partial ("Content-Range"), gzip bodies
               ("Content-Encoding: gzip", also with ranges), "FileTruncate"
               (the file ends where the write ends), "SetHash" (the stored
               SHA-1 is set), "Properties" (stored as the item's dead
               properties), "FileLink: hard; TARGET" (a hard link);
               answers "Bytes-Used" and "Bytes-Changed-Padded".
  MODIFY       a multipart/byteranges body, each part written at its own
               "Content-Range".
  PATCH-APPLY  "rdiff patch" of the body over the stored bytes from the
               request's first offset; the result replaces the range.
  GET, HEAD    with "Range" (206) or whole; a ranged answer is
               gzip-encoded when the request accepts gzip.
  PROPFIND     depth 0 or 1: getcontentlength, resourcetype, live sha1_hash
               (200 when set, else 404), used, FileINode, FileNLinks,
               FileMTime (the time the client stored as its "FileMTime"
               property, else the file's own), FileLink, and the dead
               properties stored by PROPPATCH and uploads' "Properties".
  PROPPATCH, MKCOL, MOVE, DELETE (a folder whose member cannot be removed
               answers 207 with that member's failure); MOVE takes the
               stored hash and dead properties along ("Overwrite").  The
               dead properties of a file with several hard links are the
               file's: what PROPPATCH or an upload stores through one name
               every name shows, and a new link shows the file's.
  COPY         of a file ("Overwrite"), with its stored hash and dead
               properties.

A write that the disk under the root has no room for (ENOSPC, EDQUOT) is
answered 507 Insufficient Storage, and what it wrote before stays.

A request line with an absolute URL (as a client sends to its proxy) is
served from the same files, so the server doubles as a forward proxy.

Faults come from a control file (JSON, re-read at every request): a list
under "faults" of {"method": M, "path": P (prefix), "times": N, "action": A,
...}, each used at most N times (counted afresh whenever the file's text
changes); actions: "status" (answer "status"), "bad_range" (a 206 whose
Content-Range names other bytes), "full_200" (200 and the whole file to a
ranged GET), "short" (a Content-Range promising more bytes than sent),
"redirect_loop", "auth_loop" (401 for ever), "hang" ("seconds"), "drop"
(close without an answer), "redirect" (a 302 to "location"),
"redirect_nowhere" (a 302 without a Location), "flip" (a PUT or
PATCH-APPLY stored with its first byte changed, answered as done),
"multistatus" (a 207 with one member per status line of "statuses"),
"extra_entries" (a PROPFIND answer that also lists each of "hrefs" as a
file), "body" (the bytes of the file "file" as the answer, status
"status", default 207), "listing" (a PROPFIND answer listing the
collection and "count" files m0000000, m0000001, ... of one byte each, one
line per member, streamed as it is made).  A fault with "depth" applies only to requests with that Depth.

Every request is logged as one JSON line: method, path, status, client
port, request headers ("Authorization" only as how many were sent and a
SHA-256 of their values), body length; with --bodies DIR each request body
(PROPFIND's too) is also saved there as N.body.

With --auth USER:PASSWORD every request must carry exactly one matching
Basic "Authorization" (else 401).  Every request's body is read before it
is answered, a refused one's too, as a server does.

Usage: storage_server.py --root DIR --log FILE [--control FILE]
           [--bodies DIR] [--max-body BYTES] [--port-file FILE]
           [--auth USER:PASSWORD]
Prints the server's URL (http://127.0.0.1:PORT/) and serves until killed.
"""
import argparse
import errno
import gzip
import hashlib
import http.server
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

from serving import Server, read_faults, serve

ATTR_NS = "http://tovriharbor.example/dav/attributes/"
LIVE_NS = "http://apache.org/dav/props/"  # Apache mod_dav's live properties, as the client reads them

STATE = {"lock": threading.Lock(), "count": 0, "hashes": {}, "props": {}, "faults_used": {}}
# What the server keeps of an item beside its bytes, by file path: the stored
# hash, and the dead properties ({(namespace, name): text}); both go with the
# item when it moves, along when it is copied, and away when it is deleted.
ITEM_TABLES = ("hashes", "props")


def property_update(text):
    """The changes of a propertyupdate (a PROPPATCH body, an upload's
    "Properties" header), in order: ("set", (namespace, name), text) and
    ("remove", (namespace, name), None); None when it does not parse."""
    try:
        root = ET.fromstring(text.replace("\r\n", "\n"))
    except ET.ParseError:
        return None
    changes = []
    for action in root:
        kind = action.tag.rsplit("}", 1)[-1]
        if kind not in ("set", "remove"):
            continue
        for prop in action:
            for element in prop:
                namespace, name = element.tag[1:].split("}", 1) if element.tag.startswith("{") else ("", element.tag)
                changes.append((kind, (namespace, name), (element.text or "") if kind == "set" else None))
    return changes


def names_of(root, path):
    """Every name under `root` of the file at `path`: its hard links too,
    since the properties of a file (its mode, owner, times) are the file's,
    whichever name they are written through, as on a disk."""
    try:
        st = os.stat(path)
    except OSError:
        return [path]
    if not stat.S_ISREG(st.st_mode) or st.st_nlink < 2:
        return [path]
    names = []
    for folder, _, files in os.walk(root):
        for name in files:
            other = os.path.join(folder, name)
            try:
                o = os.stat(other)
            except OSError:
                continue
            if (o.st_dev, o.st_ino) == (st.st_dev, st.st_ino):
                names.append(other)
    return names or [path]


def store_properties(paths, text):
    """Applies a propertyupdate to the dead properties of each of `paths`
    (the names of one file); False when it does not parse."""
    changes = property_update(text)
    if changes is None:
        return False
    with STATE["lock"]:
        for path in paths:
            props = STATE["props"].setdefault(path, {})
            for kind, key, value in changes:
                if kind == "set":
                    props[key] = value
                else:
                    props.pop(key, None)
    return True


def dead_properties_xml(path):
    """The dead properties of `path` as PROPFIND answers them."""
    with STATE["lock"]:
        props = dict(STATE["props"].get(path, {}))
    return "".join('<P:%s xmlns:P="%s">%s</P:%s>' % (name, escape(namespace, {'"': "&quot;"}), escape(value), name)
                   for (namespace, name), value in sorted(props.items()))


def stored_mtime(path, st):
    """The modification time the server reports: the one the client stored
    ("FileMTime"), else the file's own."""
    with STATE["lock"]:
        text = STATE["props"].get(path, {}).get((ATTR_NS, "FileMTime"), "")
    return int(text) if re.fullmatch(r"-?\d+", text.strip()) else int(st.st_mtime)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "storage-test/1"

    # ---- plumbing
    def log_message(self, *args):
        pass

    def fs_path(self, url_path=None):
        path = urllib.parse.unquote(urllib.parse.urlsplit(url_path or self.path).path)
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if ".." in parts or any("\0" in p for p in parts):
            return None
        return os.path.join(self.server.root, *parts)

    def read_body(self):
        """The request's body (None when it is longer than --max-body: the
        connection then closes after the answer, its rest unread).  Read once,
        before any answer, so that the next request on the connection is
        read from where this one ends; later calls give the same bytes."""
        if self.body_read:
            return self.body
        self.body_read = True
        length = int(self.headers.get("Content-Length") or 0)
        if length > self.server.max_body:
            self.close_connection = True
            self.body = None
            return None
        data = b""
        while len(data) < length:
            chunk = self.rfile.read(min(length - len(data), 1 << 20))
            if not chunk:
                break
            data += chunk
        self.body = data
        return data

    def log_request_line(self, status, body_len):
        with STATE["lock"]:
            STATE["count"] += 1
            number = STATE["count"]
        headers = {}
        auths = self.headers.get_all("Authorization") or []
        for key, value in self.headers.items():
            if key.lower() != "authorization":
                headers[key] = value
        entry = {"n": number, "method": self.command, "path": self.path, "status": status,
                 "port": self.client_address[1], "headers": headers, "body": body_len,
                 "authorization": {"count": len(auths),
                                   "sha256": hashlib.sha256("\n".join(auths).encode()).hexdigest() if auths else ""}}
        with STATE["lock"]:
            with open(self.server.log, "a") as out:
                out.write(json.dumps(entry) + "\n")
        return number

    def answer(self, status, body=b"", headers=None, body_len=0, saved=None):
        number = self.log_request_line(status, body_len)
        if self.server.bodies and saved is not None:
            with open(os.path.join(self.server.bodies, "%d.body" % number), "wb") as out:
                out.write(saved)
        self.send_response(status)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        if "Content-Length" not in (headers or {}):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def fault(self):
        text, faults = read_faults(self.server.control)
        if not text:
            return None
        with STATE["lock"]:
            # A control file of other faults counts their uses afresh.
            if STATE.get("faults_text") != text:
                STATE["faults_text"] = text
                STATE["faults_used"] = {}
        for index, fault in enumerate(faults):
            if fault.get("method", self.command) != self.command:
                continue
            if not self.path.startswith(fault.get("path", "")):
                continue
            if "depth" in fault and self.headers.get("Depth") != fault["depth"]:
                continue
            with STATE["lock"]:
                used = STATE["faults_used"].get(index, 0)
                if used >= fault.get("times", 1 << 30):
                    continue
                STATE["faults_used"][index] = used + 1
            return fault
        return None

    # ---- dispatch
    def authorised(self):
        if not self.server.auth:
            return True
        import base64
        expected = "Basic " + base64.b64encode(self.server.auth.encode()).decode()
        return (self.headers.get_all("Authorization") or []) == [expected]

    def handle_one(self, method):
        self.extra_hrefs = []  # a connection's handler serves several requests
        self.flip = False
        self.body_read = False
        # Every answer, a refusal or a fault's too, comes after the whole
        # request: a body left unread would be taken for the next request.
        self.read_body()
        if not self.authorised():
            return self.answer(401, headers={"WWW-Authenticate": 'Basic realm="storage"'})
        fault = self.fault()
        if fault:
            action = fault.get("action")
            if action == "drop":
                self.log_request_line(0, 0)
                self.close_connection = True
                self.connection.close()
                return
            if action == "hang":
                time.sleep(float(fault.get("seconds", 30)))
            elif action == "status":
                return self.answer(int(fault["status"]))
            elif action == "redirect_loop":
                return self.answer(302, headers={"Location": self.path})
            elif action == "auth_loop":
                return self.answer(401, headers={"WWW-Authenticate": 'Basic realm="storage"'})
            elif action in ("bad_range", "full_200", "short"):
                return self.get(fault=action)
            elif action == "redirect_nowhere":
                return self.answer(302)
            elif action == "redirect":
                return self.answer(302, headers={"Location": fault["location"]})
            elif action == "multistatus":
                self.read_body()
                base = urllib.parse.urlsplit(self.path).path.rstrip("/")
                answer = "".join("<D:response><D:href>%s/m%d</D:href><D:status>HTTP/1.1 %s</D:status></D:response>"
                                 % (base, i, status) for i, status in enumerate(fault["statuses"]))
                return self.answer(207, ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">%s'
                                         '</D:multistatus>' % answer).encode(), {"Content-Type": "application/xml"})
            elif action == "extra_entries":
                self.extra_hrefs = fault.get("hrefs", [])
            elif action == "flip":
                self.flip = True
            elif action == "body":
                self.read_body()
                with open(fault["file"], "rb") as f:
                    body = f.read()
                return self.answer(int(fault.get("status", 207)), body, {"Content-Type": "application/xml"})
            elif action == "listing":
                self.read_body()
                return self.many_members(int(fault["count"]))
        try:
            getattr(self, method.lower().replace("-", "_"))()
        except OSError as e:
            # A full disk under the root is a store without room: what was
            # written stays, and the request is answered 507.
            if e.errno not in (errno.ENOSPC, errno.EDQUOT):
                raise
            return self.answer(507)

    def do_GET(self):
        self.handle_one("GET")

    def do_HEAD(self):
        self.handle_one("HEAD")

    def do_PUT(self):
        self.handle_one("PUT")

    def do_MODIFY(self):
        self.handle_one("MODIFY")

    def do_PATCH_APPLY(self):
        self.handle_one("PATCH-APPLY")

    def do_PROPFIND(self):
        self.handle_one("PROPFIND")

    def do_PROPPATCH(self):
        self.handle_one("PROPPATCH")

    def do_MKCOL(self):
        self.handle_one("MKCOL")

    def do_MOVE(self):
        self.handle_one("MOVE")

    def do_COPY(self):
        self.handle_one("COPY")

    def do_DELETE(self):
        self.handle_one("DELETE")

    # ---- data
    def get(self, fault=None):
        path = self.fs_path()
        if not path or not os.path.isfile(path):
            return self.answer(404)
        with open(path, "rb") as f:
            data = f.read()
        size = len(data)
        wanted = self.headers.get("Range")
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted or "")
        if fault == "full_200" or not m:
            return self.answer(200, data, {"Content-Type": "application/octet-stream"})
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else size - 1
        if first >= size or last < first:
            return self.answer(416, headers={"Content-Range": "bytes */%d" % size})
        last = min(last, size - 1)
        part = data[first:last + 1]
        header_first, header_last = first, last
        if fault == "bad_range":
            header_first, header_last = first + 1, last + 1
        if fault == "short":
            part = part[:max(0, len(part) * 6 // 10)]
        headers = {"Content-Range": "bytes %d-%d/%d" % (header_first, header_last, size)}
        if "gzip" in (self.headers.get("Accept-Encoding") or ""):
            # The range's bytes, gzip-encoded for the transfer.
            part = gzip.compress(part)
            headers["Content-Encoding"] = "gzip"
        return self.answer(206, part, headers)

    def head(self):
        path = self.fs_path()
        if not path or not os.path.exists(path):
            return self.answer(404)
        size = os.path.getsize(path) if os.path.isfile(path) else 0
        return self.answer(200, headers={"Content-Length": str(size)})

    def upload_answer(self, path, changed, status, saved):
        used = os.stat(path).st_blocks * 512 if os.path.exists(path) else 0
        padded = (changed + 4095) // 4096 * 4096
        return self.answer(status, headers={"Bytes-Used": str(used), "Bytes-Changed-Padded": str(padded)},
                           body_len=len(saved), saved=saved)

    def apply_common(self, path, end):
        if (self.headers.get("FileTruncate") or "").lower() == "true":
            with open(path, "r+b") as f:
                f.truncate(end)
        if self.headers.get("Properties"):
            store_properties(names_of(self.server.root, path), self.headers.get("Properties"))
        if (self.headers.get("SetHash") or "").lower() == "true":
            with open(path, "rb") as f:
                STATE["hashes"][path] = hashlib.sha1(f.read()).hexdigest()
        else:
            STATE["hashes"].pop(path, None)

    def flipped(self, data):
        return bytes([data[0] ^ 1]) + data[1:] if self.flip and data else data

    def content_range(self, text):
        m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+|\*)", text or "")
        if not m or int(m.group(2)) < int(m.group(1)):
            return None
        return int(m.group(1)), int(m.group(2))

    def put(self):
        raw = self.read_body()
        path = self.fs_path()
        if raw is None:
            return self.answer(413)
        if not path or os.path.isdir(path) or not os.path.isdir(os.path.dirname(path)):
            return self.answer(409, body_len=len(raw), saved=raw)
        link = self.headers.get("FileLink")
        if link:
            m = re.fullmatch(r"hard; *(.+)", link)
            target = self.fs_path(m.group(1)) if m else None
            if not target or not os.path.isfile(target):
                return self.answer(409, body_len=len(raw), saved=raw)
            if os.path.exists(path):
                os.unlink(path)
            os.link(target, path)
            # The new name has the file's properties.
            with STATE["lock"]:
                STATE["props"][path] = dict(STATE["props"].get(target, {}))
            return self.upload_answer(path, 0, 201, raw)
        data = raw
        if (self.headers.get("Content-Encoding") or "").lower() == "gzip":
            try:
                data = gzip.decompress(raw)
            except OSError:
                return self.answer(400, body_len=len(raw), saved=raw)
        existed = os.path.exists(path)
        data = self.flipped(data)
        rng = self.headers.get("Content-Range")
        if rng:
            span = self.content_range(rng)
            if not span or span[1] - span[0] + 1 != len(data):
                return self.answer(400, body_len=len(raw), saved=raw)
            with open(path, "r+b" if existed else "w+b") as f:
                f.seek(span[0])
                f.write(data)
            end = span[1] + 1
        else:
            with open(path, "wb") as f:
                f.write(data)
            end = len(data)
        self.apply_common(path, end)
        return self.upload_answer(path, len(data), 204 if existed else 201, raw)

    def modify(self):
        raw = self.read_body()
        path = self.fs_path()
        if raw is None:
            return self.answer(413)
        if not path or not os.path.isfile(path):
            return self.answer(404, body_len=len(raw), saved=raw)
        m = re.search(r"boundary=(\S+)", self.headers.get("Content-Type") or "")
        data = raw
        if (self.headers.get("Content-Encoding") or "").lower() == "gzip":
            data = gzip.decompress(raw)
        if not m:
            return self.answer(400, body_len=len(raw), saved=raw)
        delimiter = b"--" + m.group(1).encode()
        pieces = []
        position = 0
        if not data.startswith(delimiter):
            return self.answer(400, body_len=len(raw), saved=raw)
        while True:
            position += len(delimiter)
            if data[position:position + 2] == b"--":
                break
            header_end = data.index(b"\r\n\r\n", position)
            header = data[position:header_end].decode()
            span = self.content_range(re.search(r"Content-Range: (.*)", header).group(1).strip())
            start = header_end + 4
            length = span[1] - span[0] + 1
            pieces.append((span[0], data[start:start + length]))
            position = start + length
            if data[position:position + 2] != b"\r\n" or not data[position + 2:].startswith(delimiter):
                return self.answer(400, body_len=len(raw), saved=raw)
            position += 2
        changed = 0
        with open(path, "r+b") as f:
            for offset, piece in pieces:
                f.seek(offset)
                f.write(piece)
                changed += len(piece)
        span = self.content_range(self.headers.get("Content-Range"))
        self.apply_common(path, span[1] + 1 if span else os.path.getsize(path))
        return self.upload_answer(path, changed, 204, raw)

    def patch_apply(self):
        raw = self.read_body()
        path = self.fs_path()
        if raw is None:
            return self.answer(413)
        span = self.content_range(self.headers.get("Content-Range"))
        if not path or not os.path.isfile(path) or not span:
            return self.answer(404 if span else 400, body_len=len(raw), saved=raw)
        delta = raw
        if (self.headers.get("Content-Encoding") or "").lower() == "gzip":
            delta = gzip.decompress(raw)
        if int(self.headers.get("Patch-Length") or -1) != len(delta):
            return self.answer(400, body_len=len(raw), saved=raw)
        with tempfile.TemporaryDirectory() as work:
            with open(path, "rb") as f:
                f.seek(span[0])
                basis = f.read()
            for name, content in (("basis", basis), ("delta", delta)):
                with open(os.path.join(work, name), "wb") as out:
                    out.write(content)
            done = subprocess.run(["rdiff", "patch", os.path.join(work, "basis"), os.path.join(work, "delta"),
                                   os.path.join(work, "new")], capture_output=True)
            if done.returncode != 0:
                return self.answer(422, body_len=len(raw), saved=raw)
            with open(os.path.join(work, "new"), "rb") as f:
                new = f.read()
        if len(new) != span[1] - span[0] + 1:
            return self.answer(422, body_len=len(raw), saved=raw)
        new = self.flipped(new)
        with open(path, "r+b") as f:
            f.seek(span[0])
            f.write(new)
        self.apply_common(path, span[1] + 1)
        return self.upload_answer(path, len(new), 204, raw)

    # ---- namespace
    def propfind(self):
        request = self.read_body() or b""
        path = self.fs_path()
        if not path or not os.path.exists(path):
            return self.answer(404, body_len=len(request), saved=request)
        depth = self.headers.get("Depth", "1")
        entries = [(urllib.parse.urlsplit(self.path).path, path)]
        if depth != "0" and os.path.isdir(path):
            base = entries[0][0].rstrip("/") + "/"
            for name in sorted(os.listdir(path)):
                entries.append((base + urllib.parse.quote(name), os.path.join(path, name)))
        out = ['<?xml version="1.0" encoding="utf-8"?>',
               '<D:multistatus xmlns:D="DAV:" xmlns:L="%s" xmlns:Y="%s">' % (LIVE_NS, ATTR_NS)]
        for href, fs in entries:
            st = os.lstat(fs)
            is_dir = os.path.isdir(fs)
            props = ["<D:resourcetype>%s</D:resourcetype>" % ("<D:collection/>" if is_dir else "")]
            if not is_dir:
                props.append("<D:getcontentlength>%d</D:getcontentlength>" % st.st_size)
            props += ["<L:used>%d</L:used>" % (st.st_blocks * 512), "<L:FileINode>%d</L:FileINode>" % st.st_ino,
                      "<L:FileNLinks>%d</L:FileNLinks>" % st.st_nlink,
                      "<L:FileMTime>%d</L:FileMTime>" % stored_mtime(fs, st), dead_properties_xml(fs)]
            missing = []
            digest = STATE["hashes"].get(fs)
            if digest:
                props.append("<L:sha1_hash>%s</L:sha1_hash>" % digest)
            elif not is_dir:
                missing.append("<L:sha1_hash/>")
            out.append("<D:response><D:href>%s</D:href>" % href)
            out.append("<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                       % "".join(props))
            if missing:
                out.append("<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
                           "</D:propstat>" % "".join(missing))
            out.append("</D:response>")
        for href in getattr(self, "extra_hrefs", []):
            out.append("<D:response><D:href>%s</D:href><D:propstat><D:prop><D:resourcetype/>"
                       "<D:getcontentlength>1</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                       "</D:propstat></D:response>" % href)
        out.append("</D:multistatus>")
        return self.answer(207, "\n".join(out).encode(), {"Content-Type": 'application/xml; charset="utf-8"'},
                           body_len=len(request), saved=request)

    def many_members(self, count):
        # Chunked, made as it goes: a listing of millions of members is never
        # held whole.  A client that stops reading ends the answer.
        self.log_request_line(207, 0)
        self.send_response(207)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        base = urllib.parse.urlsplit(self.path).path.rstrip("/") + "/"
        entry = ("<D:response><D:href>%sm%%07d</D:href><D:propstat><D:prop><D:resourcetype/>"
                 "<D:getcontentlength>1</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                 "</D:propstat></D:response>\n" % base.replace("%", "%%"))
        pieces = ['<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">\n'
                  "<D:response><D:href>%s</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                  "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n"
                  % base]
        try:
            for start in range(0, count + 1, 5000):
                pieces += [entry % i for i in range(start, min(start + 5000, count))]
                if start + 5000 > count:
                    pieces.append("</D:multistatus>\n")
                data = "".join(pieces).encode()
                pieces = []
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def proppatch(self):
        body = self.read_body() or b""
        path = self.fs_path()
        if not path or not os.path.exists(path):
            return self.answer(404)
        if not store_properties(names_of(self.server.root, path), body.decode("utf-8", "replace")):
            return self.answer(400)
        href = urllib.parse.urlsplit(self.path).path
        answer = ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response>'
                  '<D:href>%s</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status></D:propstat>'
                  '</D:response></D:multistatus>' % href)
        return self.answer(207, answer.encode(), {"Content-Type": "application/xml"})

    def mkcol(self):
        self.read_body()
        path = self.fs_path()
        if not path:
            return self.answer(403)
        if os.path.exists(path):
            return self.answer(405)
        if not os.path.isdir(os.path.dirname(path)):
            return self.answer(409)
        os.mkdir(path)
        return self.answer(201)

    def move(self):
        self.move_or_copy(False)

    def copy(self):
        self.move_or_copy(True)

    def move_or_copy(self, copy):
        """MOVE (a file or folder) or COPY (a file), the stored hashes and dead
        properties going along."""
        self.read_body()
        source = self.fs_path()
        target = self.fs_path(self.headers.get("Destination", ""))
        if not source or not target or not (os.path.isfile(source) if copy else os.path.exists(source)):
            return self.answer(404)
        overwrite = (self.headers.get("Overwrite") or "T").upper() != "F"
        if os.path.exists(target) and not overwrite:
            return self.answer(412)
        existed = os.path.exists(target)
        (shutil.copyfile if copy else os.replace)(source, target)
        with STATE["lock"]:
            for table in (STATE[name] for name in ITEM_TABLES):
                table.pop(target, None)
                for key in [k for k in table if k == source or k.startswith(source + os.sep)]:
                    # (a copy's properties are its own from now on)
                    value = table[key] if copy else table.pop(key)
                    table[target + key[len(source):]] = dict(value) if isinstance(value, dict) else value
        return self.answer(204 if existed else 201)

    def delete(self):
        self.read_body()
        path = self.fs_path()
        if not path or not os.path.lexists(path):
            return self.answer(404)
        with STATE["lock"]:
            for table in (STATE[name] for name in ITEM_TABLES):
                for key in [k for k in table if k == path or k.startswith(path + os.sep)]:
                    del table[key]
        if not os.path.isdir(path):
            os.unlink(path)
            return self.answer(204)
        failures = []

        def failed(function, name, info):
            failures.append(name)
        shutil.rmtree(path, onerror=failed)
        if not failures:
            return self.answer(204)
        root = urllib.parse.urlsplit(self.path).path.rstrip("/")
        responses = "".join("<D:response><D:href>%s</D:href><D:status>HTTP/1.1 423 Locked</D:status></D:response>"
                            % (root + "/" + urllib.parse.quote(os.path.relpath(name, path))) for name in failures)
        answer = '<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">%s</D:multistatus>' % responses
        return self.answer(207, answer.encode(), {"Content-Type": "application/xml"})


# The method name holds a hyphen, which no "def" can.
setattr(Handler, "do_PATCH-APPLY", Handler.do_PATCH_APPLY)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--control")
    parser.add_argument("--bodies")
    parser.add_argument("--max-body", type=int, default=64 << 20)
    parser.add_argument("--port-file")
    parser.add_argument("--auth")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.abspath(args.root)
    server.log = args.log
    server.control = args.control
    server.bodies = args.bodies
    server.max_body = args.max_body
    server.auth = args.auth
    serve(server, args.port_file)


if __name__ == "__main__":
    main()
