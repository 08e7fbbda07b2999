#!/bin/bash
# A stored proxy carries the first Tev calls after a start, made before any
# "ConfigChanged" reaches the transport: the system information, the system
# settings, the configuration and the tether's first poll.
#
# The network here is proxy-only: the Tev addresses stored in group "Config"
# name a loopback port where nothing listens, and only the recording proxy
# (below) reaches the Tev double, by turning a CONNECT to that port into a
# tunnel to the double. A call that went direct fails; every request the
# double logs came through the proxy, which logs each tunnel it opened.
. "$(dirname "$0")/lib.sh"

private_queues
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
home_identity S-proxy-start 'k+start/key='
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
DEAD_PORT=$(free_port)
"$TT" config record "$TOVRI_HOME" Config "cmd_server=127.0.0.1:$DEAD_PORT/cmd/" \
  "wsapi_server=127.0.0.1:$DEAD_PORT/ws/" "dataapi_server=127.0.0.1:$DEAD_PORT/data/" \
  "ping_server=127.0.0.1:$DEAD_PORT/ping/" >/dev/null || fail "could not record the Tev addresses"

# The recording proxy: one line "CONNECT host:port" per tunnel asked for; a
# tunnel to the dead port goes to the double, any other is refused.
python3 - "$WORK/proxy.port" "$WORK/proxy.log" "$DEAD_PORT" "$TEV_PORT" >"$WORK/proxy.err" 2>&1 <<'PY' &
import socket, sys, threading
port_file, log_file, dead, tev = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
lock = threading.Lock()

def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

def serve(client):
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(4096)
        if not data:
            client.close()
            return
        head += data
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    with lock, open(log_file, "a") as log:
        log.write(line.rsplit(" ", 1)[0] + "\n")
    words = line.split()
    if len(words) < 2 or words[0] != "CONNECT" or words[1] != "127.0.0.1:" + dead:
        client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    upstream = socket.create_connection(("127.0.0.1", tev))
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()
    pipe(client, upstream)

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(64)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
while True:
    client, _ = server.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
PY
PROXY_PID=$!
PID=
trap 'kill $PID $PROXY_PID 2>/dev/null || true; tev_cleanup' EXIT
wait_until 120 test -s "$WORK/proxy.port" || fail "the recording proxy did not start: $(cat "$WORK/proxy.err")"
"$TT" config record "$TOVRI_HOME" System "proxy_server=http://127.0.0.1:$(cat "$WORK/proxy.port")" >/dev/null ||
  fail "could not record the proxy"

daemon_start
# Without the proxy a failed call comes again only after 60 s, so 30 s tell.
for path in cmd/system/info_v2 cmd/property/set_v1 cmd/config/info_v3 ping/ping/subscribe_v2; do
  expect "the first $path reached the double through the proxy" wait_until 120 eval \
    '[ "$(tev_count_of '"$path"')" -ge 1 ]'
done
expect "the delivered configuration came into use" wait_until 120 has_name ConfigReady
expect --show "$WORK/proxy.log" "the proxy tunnelled to the Tev addresses" \
  grep -qx "CONNECT 127.0.0.1:$DEAD_PORT" "$WORK/proxy.log"
expect --show "$WORK/proxy.log" "no call asked the proxy for anything else" \
  ! grep -qvx "CONNECT 127.0.0.1:$DEAD_PORT" "$WORK/proxy.log"
daemon_stop
expect_eq "$STOP_STATUS" 0 "the daemon ends on SIGTERM"
