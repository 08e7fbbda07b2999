#!/usr/bin/env python3
"""Stand-in of the Hyper-V helper script, placed by tests as
$APP/scripts/HyperVtool.ps1 (run through powershell.py, or directly):

  HyperVtool.ps1 -op listvms [-name value]...
  HyperVtool.ps1 -vmuuid U|-vmname N -snapname S -op createsnapmount|deletesnapmount
                 [-name value]...

The operation word (the OP of standin_common.py) is the value of "-op".
"listvms" prints the server's listing, "createsnapmount" the snapshot's
report (the test gives both as OP.out); "deletesnapmount" prints nothing of
its own. A snapshot operation without a machine ("-vmuuid" or "-vmname" with
a value) or without "-snapname" is a bad call.

It records its argv (HyperVtool.N.argv), then the test's files steer it
(OP.hang, OP.out, OP.exit). Exit status: what OP.exit says, 2 on a bad call
(no known operation)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import standin_common  # noqa: E402

OPERATIONS = ("listvms", "createsnapmount", "deletesnapmount")


def main(argv):
    standin_common.record_argv("HyperVtool", argv)
    found, rest = standin_common.options(argv[1:])
    operation = found.get("op", "")
    if operation not in OPERATIONS or rest:
        standin_common.fail("HyperVtool.ps1: bad call %r" % argv[1:], 2)
    if operation != "listvms" and (not (found.get("vmuuid") or found.get("vmname")) or not found.get("snapname")):
        standin_common.fail("HyperVtool.ps1: %s needs a machine and a snapshot name" % operation, 2)
    return standin_common.steer(operation)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
