#!/bin/sh
# Stand-in of the VMware configuration staging script, placed by tests in
# $APP/scripts:
#
#   VmxHelper.sh --operation prep --stage S --srcbase URL [ADDRESS NAME]...
#   VmxHelper.sh --operation clean --stage S
#
# "prep" writes, for each pair, the file NAME into the folder S (made when
# missing), holding ADDRESS (the file's address below the server, no
# credentials); "clean" empties S. A NAME that is empty, "." or ".." or
# holds "/" fails the call (status 1) before anything is written.
# The records are VmxHelper.N.argv; the test's files steer it first
# (standin_common.py; the operation word is prep or clean).
exec python3 - "$0" "$@" <<'PY'
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(sys.argv[1])))
import standin_common  # noqa: E402

argv = sys.argv[1:]
standin_common.record_argv("VmxHelper", argv)
found, rest = standin_common.options(argv[1:])
operation, stage = found.get("operation", ""), found.get("stage", "")
if operation not in ("prep", "clean") or not stage:
    standin_common.fail("VmxHelper.sh: bad call", 2)
status = standin_common.steer(operation)
if status != 0:
    sys.exit(status)
if operation == "clean":
    if os.path.isdir(stage):
        for entry in os.listdir(stage):
            path = os.path.join(stage, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    sys.exit(0)
if len(rest) % 2:
    standin_common.fail("VmxHelper.sh: an address without a name", 2)
files = list(zip(rest[0::2], rest[1::2]))
for address, name in files:
    if name in ("", ".", "..") or "/" in name:
        standin_common.fail("VmxHelper.sh: bad file name %r" % name)
os.makedirs(stage, exist_ok=True)
for address, name in files:
    with open(os.path.join(stage, name), "w") as out:
        out.write(address + "\n")
PY
