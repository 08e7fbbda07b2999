#!/usr/bin/env python3
"""A reverse proxy in front of one WebDAV server (the tests' Apache) that
breaks chosen requests the way a faulty server would, while saying they
went well.

Every request is passed on to the upstream server as it came (method, path,
headers, body; a "Destination" naming the proxy is made to name the
upstream), and its answer is passed back, unless a fault of the control file
(JSON, re-read at every request) takes it: a list under "faults" of
{"method": M, "path": P (prefix; with "exact": true, the whole path),
"action": A}; actions:

  "half_body"  the request goes on with only the first half of its body (a
               "Content-Range" shortened to match), and the client is
               answered 201 whatever the upstream said;
  "fake_done"  the request is not passed on at all, and the client is
               answered 201;
  "lose_source" (a MOVE) the upstream is asked to DELETE the source instead
               of moving it, and the client is answered 201: the source is
               gone and the destination keeps what it held;
  "lose_destination" (a MOVE) the upstream is asked to DELETE the
               destination instead, and the client is answered the fault's
               "status" (507 when it names none): the source stays and the
               destination is gone, as on a server that removes the
               destination before a move it then refuses for want of room;
  "copy_instead" (a MOVE) the upstream is asked to COPY the source there
               instead, and the client gets the upstream's answer: the
               destination holds the source's data, and the source stays, as
               on a server that copies a file it is asked to move;
  "refuse"     the request is not passed on, and the client is answered
               the fault's "status" (403 when it names none), as a server
               that does not allow it;
  "one_etag"   (a PROPFIND) the answer goes back with every entity tag in
               it made one and the same ("getetag" values), as a store whose
               objects all share one tag;
  "reorder"    (a PROPFIND) the answer goes back with the entry of the
               resource asked for (the response whose href names the
               request's path) moved among the others: last, or with
               "place": "middle" after the first half of them, as a server
               may order a multi-status answer.

Every request is logged as one JSON line: method, path, the status the
client got, and the action taken ("" when none).

Usage: fault_proxy.py --upstream http://HOST:PORT --log FILE
           [--control FILE] [--port-file FILE]
Prints the proxy's URL (http://127.0.0.1:PORT/) and serves until killed.
"""
import argparse
import http.client
import http.server
import json
import re
import threading
import urllib.parse

from serving import Server, read_faults, serve

LOCK = threading.Lock()
# Headers that belong to one hop, never passed on (the proxy has the whole
# body before it asks the upstream, so no "Expect" either).
HOP = {"connection", "keep-alive", "te", "trailer", "transfer-encoding", "upgrade", "proxy-connection", "expect"}
# A "getetag" element of a PROPFIND answer, in any prefix: its opening tag,
# its value and its closing tag.
ONE_ETAG = re.compile(rb"(<(?:[\w.-]+:)?getetag\b[^>]*>)(.*?)(</(?:[\w.-]+:)?getetag>)", re.S)
# One "response" element of a multi-status answer, and the href in it.
RESPONSE = re.compile(rb"<(?:[\w.-]+:)?response\b.*?</(?:[\w.-]+:)?response>", re.S)
HREF = re.compile(rb"<(?:[\w.-]+:)?href\b[^>]*>(.*?)</(?:[\w.-]+:)?href>", re.S)


def same_path(a, b):
    """Whether two escaped paths (or URLs) name one resource."""
    a, b = (urllib.parse.unquote(urllib.parse.urlsplit(x).path).rstrip("/") for x in (a, b))
    return a == b


def reorder(data, path, place):
    """The answer with the entry of `path` moved last, or to the middle."""
    found = list(RESPONSE.finditer(data))
    own = [m for m in found if (h := HREF.search(m.group(0))) and same_path(h.group(1).decode().strip(), path)]
    if not found or not own:
        return data
    others = [m.group(0) for m in found if m is not own[0]]
    at = len(others) // 2 if place == "middle" else len(others)
    entries = others[:at] + [own[0].group(0)] + others[at:]
    return data[:found[0].start()] + b"".join(entries) + data[found[-1].end():]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def fault(self):
        _, faults = read_faults(self.server.control)
        path = urllib.parse.urlsplit(self.path).path
        for fault in faults:
            wanted = fault.get("path", "")
            if fault.get("method", self.command) == self.command and (
                    path == wanted if fault.get("exact") else path.startswith(wanted)):
                return fault
        return {}

    def log_line(self, status, action):
        with LOCK, open(self.server.log, "a") as out:
            out.write(json.dumps({"method": self.command, "path": self.path, "status": status,
                                  "action": action}) + "\n")

    def reply(self, status, headers, body):
        self.log_line(status, self.action)
        self.send_response(status)
        for key, value in headers:
            if key.lower() not in HOP and key.lower() != "content-length":
                self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        fault = self.fault()
        self.action = fault.get("action", "")
        if self.action == "fake_done":
            return self.reply(201, [], b"")
        if self.action == "refuse":
            return self.reply(int(fault.get("status", 403)), [], b"")
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP and k.lower() != "content-length"}
        headers["Host"] = self.server.upstream.netloc
        destination = headers.get("Destination")
        if destination and "://" in destination:
            parts = urllib.parse.urlsplit(destination)
            headers["Destination"] = urllib.parse.urlunsplit(parts._replace(netloc=self.server.upstream.netloc))
        method, target = self.command, self.path
        if self.action == "lose_destination" and destination:
            method = "DELETE"
            target = urllib.parse.urlsplit(headers.pop("Destination")).path
            headers.pop("Overwrite", None)
        if self.action == "lose_source":
            method = "DELETE"
            headers.pop("Destination", None)
            headers.pop("Overwrite", None)
        if self.action == "copy_instead":
            method = "COPY"
        if self.action in ("one_etag", "reorder"):
            # the answer is rewritten: it comes back plain
            headers.pop("Accept-Encoding", None)
        if self.action == "half_body":
            body = body[:len(body) // 2]
            m = re.fullmatch(r"bytes (\d+)-(\d+)/(\S+)", headers.get("Content-Range", ""))
            if m and body:
                first = int(m.group(1))
                headers["Content-Range"] = "bytes %d-%d/%s" % (first, first + len(body) - 1, m.group(3))
        headers["Content-Length"] = str(len(body))
        upstream = http.client.HTTPConnection(self.server.upstream.hostname, self.server.upstream.port, timeout=300)
        try:
            upstream.request(method, target, body=body, headers=headers)
            answer = upstream.getresponse()
            data = answer.read()
            status, answer_headers = answer.status, answer.getheaders()
        finally:
            upstream.close()
        if self.action in ("half_body", "lose_source"):
            status, answer_headers, data = 201, [], b""
        if self.action == "lose_destination":
            status, answer_headers, data = int(fault.get("status", 507)), [], b""
        if self.action == "one_etag":
            data = ONE_ETAG.sub(rb'\1"one"\3', data)
        if self.action == "reorder":
            data = reorder(data, self.path, fault.get("place", "last"))
        self.reply(status, answer_headers, data)

    def __getattr__(self, name):
        # Every method (PROPFIND, MOVE, ...) goes the same way.
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--control")
    parser.add_argument("--port-file")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.upstream = urllib.parse.urlsplit(args.upstream)
    server.log = args.log
    server.control = args.control
    serve(server, args.port_file)


if __name__ == "__main__":
    main()
