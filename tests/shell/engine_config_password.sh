#!/bin/bash
# Passwords the way the daemon passes them (the URL without its password, the
# password encrypted under that URL and percent-escaped in slave_password or
# master_password) come out inside the endpoint URLs exactly, as Python's
# urllib reads them back; no output of the run shows them.
. "$(dirname "$0")/lib.sh"

python3 - "$TT" "$WORK" <<'PY'
import os, stat, subprocess, sys
from urllib.parse import urlsplit, unquote

tt, work = sys.argv[1], sys.argv[2]
secrets = os.path.join(work, "secrets")
passwords = ["plain", "p@ss", "a:b", "sl/ash", "per%cent", "plus+sign", "two words", "hash#q?",
             "amp&eq=", "quote\"'", "back\\slash", "tilde~dot.dash-under_", "ünïcødé", "semi;colon,comma",
             "[brackets]{}", "x" * 200, "%41%zz"]
for password in passwords:
    slave = "https://backup@dav.example/vault/"
    master = "https://reader@src.example"
    enc_s = subprocess.run([tt, "engine-password", slave, password], check=True, capture_output=True,
                           text=True).stdout.strip()
    enc_m = subprocess.run([tt, "engine-password", master, "m-" + password], check=True, capture_output=True,
                           text=True).stdout.strip()
    assert password not in enc_s
    run = subprocess.run([tt, "engine-config-secrets", secrets, "-m", master, "--master_password", enc_m,
                          "-s", slave, "--slave_password", enc_s, "--slave_obsolete", "https://backup@dav.example/old/",
                          "--change_list_dump", "https://dumper@dump.example/d"], capture_output=True)
    assert run.returncode == 0, (password, run.stdout[-300:])
    out = run.stdout + run.stderr
    for shown in (password, "m-" + password):
        for form in {shown, shown.replace(" ", "%20")}:
            if len(form) > 3:
                assert form.encode() not in out, ("password shown", password)
    assert b"RawSlaveURL=https://dav.example/vault/\n" in run.stdout, run.stdout
    assert b"SlaveURL=https://dav.example/vault/\n" in run.stdout  # shown without credentials
    assert b"MasterURL=https://src.example/\n" in run.stdout
    assert stat.S_IMODE(os.stat(secrets).st_mode) == 0o600
    urls = dict(line.split("=", 1) for line in open(secrets, encoding="utf-8").read().splitlines())
    s = urlsplit(urls["SlaveURL"])
    assert (s.scheme, s.username, s.hostname, s.path) == ("https", "backup", "dav.example", "/vault/"), urls
    assert unquote(s.password, errors="strict") == password, (password, urls["SlaveURL"])
    m = urlsplit(urls["MasterURL"])
    assert unquote(m.password) == "m-" + password and m.path == "/", urls["MasterURL"]
    o = urlsplit(urls["SlaveObsolete"])
    assert unquote(o.password) == password and o.hostname == "dav.example"
    d = urlsplit(urls["DumpURL"])  # the master password, keyed by the slave URL as passed
    assert d.username == "dumper" and d.hostname == "dump.example"
    os.unlink(secrets)
print("checked", len(passwords), "passwords")
PY
