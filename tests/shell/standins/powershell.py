#!/usr/bin/env python3
"""Stand-in of the PowerShell program, placed by tests as $APP/PowerShell.exe:

  PowerShell.exe [-NonInteractive] [-ExecutionPolicy POLICY] -File SCRIPT
                 [ARGUMENT]...

It records its argv (PowerShell.N.argv) and runs SCRIPT (an executable
stand-in, e.g. hypervtool.py placed as $APP/scripts/HyperVtool.ps1) with the
ARGUMENTs, in its own process, so SCRIPT's output and exit status are the
call's. Every word after SCRIPT belongs to SCRIPT, as with PowerShell's
"-File". Exit status 2 on a bad call (an unknown option before "-File", no
"-File", or a SCRIPT that is no file)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import standin_common  # noqa: E402


def main(argv):
    standin_common.record_argv("PowerShell", argv)
    words, i = argv[1:], 0
    while i < len(words):
        word = words[i]
        if word == "-NonInteractive":
            i += 1
        elif word == "-ExecutionPolicy" and i + 1 < len(words):
            i += 2
        elif word == "-File" and i + 1 < len(words):
            script = words[i + 1]
            if not os.path.isfile(script):
                standin_common.fail("PowerShell.exe: no script %s" % script, 2)
            os.execv(script, [script] + words[i + 2:])
        else:
            standin_common.fail("PowerShell.exe: unexpected %r" % word, 2)
    standin_common.fail("PowerShell.exe: no -File", 2)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
