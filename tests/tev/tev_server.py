#!/usr/bin/env python3
"""The Tev double: a small stand-in for the Tev management server's web
services, for the daemon's tests. Python 3's standard library only; threaded;
loopback only, on a free port; HTTPS with the certificates of
tests/dav/test-ca.sh (plain HTTP without --cert).

Services: every path under /cmd/ (command service), /ws/ (web-service
interface), /data/ (data service) and /ping/ (tether) is answered; /pkg/NAME
serves the plain file DIR/pkg/NAME (404 when there is none); any other path
gets a 404. GET, POST, PUT and DELETE are answered alike.

State folder (--state DIR), re-read at every request:

  DIR/log          written by the server: one JSON line per request, written
                   once its body has arrived and before it is answered:
                   {"method": M, "path": the request target as received
                   (path and query, percent escapes as sent), "headers":
                   [[NAME, VALUE], ...] in the order received, "body": the
                   body as text (UTF-8; other bytes as \\xNN), "time": epoch
                   seconds}
  DIR/config.yaml  the answer of /cmd/config/info_v3 when no script names
                   one (default below)
  DIR/script/SERVICE/PATH.json
                   the scripted answer of the path /SERVICE/PATH (the
                   query is not part of the name): a JSON object whose keys,
                   all optional, are
                     "status": N        HTTP status (200)
                     "reason": TEXT     reason phrase (the standard one)
                     "no_reason": true  the status line has no reason phrase
                     "body": TEXT       the body ("")
                     "body_file": NAME  the body is the file DIR/NAME
                     "content_type": T  ("text/plain")
                     "headers": {NAME: VALUE, ...}  further header lines
                     "delay": SECONDS   wait this long before answering
                     "close": true      close the connection without an answer
                     "short": N         announce the whole body but send only
                                        its first N bytes, then close
                     "once": true       used for one request only: the file
                                        is renamed to PATH.json.used first, so
                                        the next request gets the default
                     "default": true    answered as if there were no script
                                        (the last entry of a list that ends a
                                        scripted fault, say)
                   A JSON list of such objects answers successive requests
                   with successive entries; the last one stays.

  DIR/push/NAME    a pushed answer of the tether's long poll: the body
                   (a YAML server message) the next held poll answers with;
                   taken in name order and removed when answered (names
                   beginning with "." are ignored, so a push is written there
                   first and renamed into place)
  DIR/ping_hold    how long, in seconds, a poll is held without a push
                   (default PING_HOLD)

Defaults (no script): /cmd/register/system_v3 answers an identity (YAML
server message with "system_id" DEFAULT_SYSTEM_ID, "auth_key"
DEFAULT_AUTH_KEY and "tev_system_url"); /cmd/config/info_v3 answers
DIR/config.yaml, else DEFAULT_CONFIG; /ws/snapshots/create answers the JSON
{"status": "SUCCESS", "code": "0", "message": "null"}; /ping/ping/subscribe_v2
(the tether's long poll) is held until a push is queued (answered with it)
or the hold time passes (answered 'status: "0"'), and given up without an
answer when the client closes the connection first; the data service's
bucket calls answer JSON with "status" "SUCCESS": /data/bucket/reservebucketids
a range of "num_bucket_ids" (form body; 200 without) fresh ids,
"min_bucket_id" and "max_bucket_id", the first range starting at
FIRST_BUCKET_ID; /data/bucket/open the "bucket_id" of its query, or a fresh
id without one; /data/data/set, /data/data/append and /data/bucket/close
nothing more; every other served path answers 'status: "0"'. A default is a
function(handler) that returns the body, or a whole script (a dict as in the
script files; "hold": SECONDS holds it as the long poll is held).

Adding a behaviour: an answer is built by the steps of ANSWER_STEPS in
order, each a function(handler, script) that may finish the exchange (and
then returns True); a new key of the script gets a step of its own (a held
long poll, a JSON answer, ...). A new service is one more entry in SERVICES;
a new default one more entry in DEFAULTS (SERVICE_DEFAULTS for every path
of a service).

Usage: tev_server.py --state DIR [--cert PEM --key KEY] [--port-file FILE]
Prints the server's base URL and serves until killed.
"""
import argparse
import http.server
import json
import os
import select
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

SERVICES = ("cmd", "ws", "data", "ping", "pkg")
DEFAULT_SYSTEM_ID = "S-double-1"
DEFAULT_AUTH_KEY = "k+double/key="
DEFAULT_CONFIG = 'status: "0"\npayload:\n  ts_modified: "0"\n'
OK_ANSWER = 'status: "0"\n'
PING_HOLD = 30.0
PUSH_POLL = 0.02
FIRST_BUCKET_ID = 1000

STATE = {"dir": None, "log_lock": threading.Lock(), "script_lock": threading.Lock(), "push_lock": threading.Lock(),
         "turns": {}, "ids_lock": threading.Lock(), "next_bucket_id": FIRST_BUCKET_ID}


def identity_answer(_handler):
    return ('status: "0"\npayload:\n  system_id: "%s"\n  auth_key: "%s"\n'
            '  tev_system_url: "https://tev.tovriharbor.example/systems/%s"\n'
            % (DEFAULT_SYSTEM_ID, DEFAULT_AUTH_KEY, DEFAULT_SYSTEM_ID))


def config_answer(_handler):
    path = os.path.join(STATE["dir"], "config.yaml")
    if os.path.exists(path):
        with open(path, "r", encoding="utf-8") as f:
            return f.read()
    return DEFAULT_CONFIG


def fresh_bucket_ids(count):
    with STATE["ids_lock"]:
        first = STATE["next_bucket_id"]
        STATE["next_bucket_id"] = first + count
    return first


def reserve_answer(handler):
    form = urllib.parse.parse_qs(handler.body.decode("utf-8", "replace"))
    count = max(1, int(form.get("num_bucket_ids", ["200"])[0]))
    first = fresh_bucket_ids(count)
    return json.dumps({"status": "SUCCESS", "min_bucket_id": str(first), "max_bucket_id": str(first + count - 1)})


def open_answer(handler):
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
    bucket = query.get("bucket_id", [""])[0] or str(fresh_bucket_ids(1))
    return json.dumps({"status": "SUCCESS", "bucket_id": bucket})


def bucket_success(_handler):
    return json.dumps({"status": "SUCCESS"})


def snapshot_answer(_handler):
    return {"body": '{"status": "SUCCESS", "code": "0", "message": "null"}', "content_type": "application/json"}


def package_answer(handler):
    """A plain file of DIR/pkg, never one outside it."""
    name = handler.path.split("?", 1)[0][len("/pkg/"):]
    root = os.path.realpath(os.path.join(STATE["dir"], "pkg"))
    path = os.path.realpath(os.path.join(root, name))
    if not path.startswith(root + os.sep) or not os.path.isfile(path):
        return {"status": 404, "body": "no such file\n"}
    return {"body_file": os.path.relpath(path, STATE["dir"]), "content_type": "application/octet-stream"}


def ping_answer(_handler):
    hold = PING_HOLD
    path = os.path.join(STATE["dir"], "ping_hold")
    if os.path.exists(path):
        with open(path, "r", encoding="utf-8") as f:
            hold = float(f.read().strip() or PING_HOLD)
    return {"hold": hold, "body": OK_ANSWER}


DEFAULTS = {
    "/cmd/register/system_v3": identity_answer,
    "/cmd/config/info_v3": config_answer,
    "/data/bucket/reservebucketids": reserve_answer,
    "/data/bucket/open": open_answer,
    "/data/data/set": bucket_success,
    "/data/data/append": bucket_success,
    "/data/bucket/close": bucket_success,
    "/ws/snapshots/create": snapshot_answer,
    "/ping/ping/subscribe_v2": ping_answer,
}
# The default of every path of a service that DEFAULTS does not name.
SERVICE_DEFAULTS = {
    "pkg": package_answer,
}


def script_for(path):
    """The scripted answer of a path, or None; consumes "once" answers."""
    name = os.path.join(STATE["dir"], "script", path.lstrip("/") + ".json")
    with STATE["script_lock"]:
        if not os.path.exists(name):
            return None
        with open(name, "r", encoding="utf-8") as f:
            script = json.load(f)
        if isinstance(script, list):
            turn = STATE["turns"].get(name, 0)
            STATE["turns"][name] = turn + 1
            script = script[min(turn, len(script) - 1)] if script else {}
        if script.get("once"):
            os.replace(name, name + ".used")
        return script


def body_of(script):
    if "body_bytes" in script:
        return script["body_bytes"]
    if "body_file" in script:
        with open(os.path.join(STATE["dir"], script["body_file"]), "rb") as f:
            return f.read()
    return script.get("body", "").encode("utf-8")


# ---- the steps of an answer


def step_delay(handler, script):
    if script.get("delay"):
        time.sleep(float(script["delay"]))
    return False


def take_push():
    """The body of the first queued push, removed from the queue; or None."""
    folder = os.path.join(STATE["dir"], "push")
    with STATE["push_lock"]:
        if not os.path.isdir(folder):
            return None
        names = sorted(n for n in os.listdir(folder) if not n.startswith("."))
        if not names:
            return None
        path = os.path.join(folder, names[0])
        with open(path, "rb") as f:
            body = f.read()
        os.remove(path)
        return body


def step_hold(handler, script):
    """A held long poll: answered by the first push queued, or as scripted
    once the hold time has passed; a client that closes the connection (or
    sends anything) while held takes no push and gets no answer."""
    if "hold" not in script:
        return False
    deadline = time.time() + float(script["hold"])
    while True:
        body = take_push()
        if body is not None:
            script["body_bytes"] = body
            return False
        readable, _, _ = select.select([handler.connection], [], [], 0)
        if readable:
            handler.close_connection = True
            return True
        if time.time() >= deadline:
            return False
        time.sleep(PUSH_POLL)


def step_close(handler, script):
    if not script.get("close"):
        return False
    handler.close_now()
    return True


def step_answer(handler, script):
    body = body_of(script)
    status = int(script.get("status", 200))
    if script.get("no_reason"):
        line = "HTTP/1.1 %d\r\n" % status
    else:
        reason = script.get("reason", http.server.BaseHTTPRequestHandler.responses.get(status, ("",))[0])
        line = "HTTP/1.1 %d %s\r\n" % (status, reason)
    headers = [("Content-Type", script.get("content_type", "text/plain")), ("Content-Length", str(len(body)))]
    headers += list(script.get("headers", {}).items())
    head = line + "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
    short = script.get("short")
    handler.wfile.write(head.encode("latin-1") + (body[:int(short)] if short is not None else body))
    handler.wfile.flush()
    if short is not None:
        handler.close_now()
    return True


ANSWER_STEPS = [step_delay, step_hold, step_close, step_answer]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tev-double/1"

    def log_message(self, *args):
        pass

    def close_now(self):
        """Ends the connection without another byte (TLS closed cleanly)."""
        self.close_connection = True
        self.wfile.flush()
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.settimeout(2)
                self.connection.unwrap()
            except (OSError, ValueError):
                pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def log_request_line(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "backslashreplace"),
            "time": time.time(),
        }
        with STATE["log_lock"]:
            with open(os.path.join(STATE["dir"], "log"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def handle_any(self):
        body = self.read_body()
        self.body = body
        self.log_request_line(body)
        path = self.path.split("?", 1)[0]
        service = path.lstrip("/").split("/", 1)[0]
        script = script_for(path)
        if script is None or script.get("default"):
            if service not in SERVICES:
                script = {"status": 404, "body": "no such service\n"}
            else:
                answer = DEFAULTS.get(path, SERVICE_DEFAULTS.get(service, lambda _h: OK_ANSWER))(self)
                script = answer if isinstance(answer, dict) else {"body": answer}
        for step in ANSWER_STEPS:
            if step(self, script):
                return

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many clients connect at once (a burst of calls): with the default
    # backlog of 5 the kernel drops their connection requests and they
    # retry seconds later.
    request_queue_size = 128
    context = None

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a client
        # that rejects the certificate holds up nobody.
        if self.context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            request.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port-file")
    args = parser.parse_args()
    STATE["dir"] = os.path.abspath(args.state)
    os.makedirs(os.path.join(STATE["dir"], "script"), exist_ok=True)
    server = Server(("127.0.0.1", 0), Handler)
    scheme = "http"
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.context = context
        scheme = "https"
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.replace(args.port_file + ".tmp", args.port_file)
    print("%s://127.0.0.1:%d/" % (scheme, port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
