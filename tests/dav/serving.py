"""What the tests' HTTP doubles share: the threaded server, the control file
of faults, and how a double tells its port."""
import http.server
import json
import os
import socketserver


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def read_faults(control):
    """The control file's text and its list under "faults" (JSON, read
    afresh at every request); ("", []) without a readable one."""
    if not control or not os.path.exists(control):
        return "", []
    try:
        with open(control) as f:
            text = f.read()
        return text, json.loads(text).get("faults", [])
    except (OSError, ValueError):
        return "", []


def serve(server, port_file):
    """Writes the port to port_file (when given, whole or not at all), prints
    the server's URL and serves until killed."""
    port = server.server_address[1]
    if port_file:
        with open(port_file + ".tmp", "w") as out:
            out.write("%d\n" % port)
        os.replace(port_file + ".tmp", port_file)
    print("http://127.0.0.1:%d/" % port, flush=True)
    server.serve_forever()
