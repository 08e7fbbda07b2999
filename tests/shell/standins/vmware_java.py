#!/usr/bin/env python3
"""Stand-in of the Java runtime running the VMware helper tool, placed by
tests as JAVAHOME/bin/java:

  java -cp CLASSPATH -Xmx1024M tovriharbor.vstool.Main OPERATION...
       [-name [value]]...

The operation word (the OP of standin_common.py) is the first of
"createsnap", "createdisk", "listvm", "listvms" and "removesnap" among the
call's operations: a snapshot, a disk creation, a restore's preparation, a
server listing, a snapshot's removal.

What it does, in this order: records its argv (java.N.argv) and the values
of the names its "-urlencoded" list names, percent-decoded
(java.N.decoded); prints "Echo:" and each "-echo" value as an indented
line; then the test's files steer it (OP.hang, OP.out, OP.exit); when it
ends with 0 and has a "-changeout" folder, it writes the file "changes.txt"
into that folder (a snapshot's change information).

An option's value is the word behind its name unless that word is another
option of the tool (an empty value is left out of the command line); the
flags "-allsnap", "-show", "-verbose" and "-trusthost" take none.
Exit status: what OP.exit says, 2 on a call without a known operation."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import standin_common  # noqa: E402

MAIN_CLASS = "tovriharbor.vstool.Main"
OPERATIONS = ("createsnap", "createdisk", "listvm", "listvms", "removesnap")
FLAGS = {"allsnap", "show", "verbose", "trusthost"}
OPTIONS = FLAGS | {"cp", "Xmx1024M", "truststore", "vmuuid", "vmname", "snapname", "configdir", "vspherehost",
                   "vsphereuname", "vsphereupass", "unquiescedafter", "trustpass", "urlencoded", "echo",
                   "changeout", "changeid", "storename", "disksize"}


def parse(words):
    """The (name, value) pairs of the options in order, and the bare words."""
    pairs, bare, i = [], [], 0
    while i < len(words):
        word = words[i]
        if word.startswith("-") and len(word) > 1:
            name, value = word[1:], ""
            following = words[i + 1] if i + 1 < len(words) else None
            if name not in FLAGS and following is not None and \
                    not (following.startswith("-") and following[1:] in OPTIONS):
                value = following
                i += 1
            pairs.append((name, value))
        else:
            bare.append(word)
        i += 1
    return pairs, bare


def main(argv):
    number = standin_common.record_argv("java", argv)
    pairs, bare = parse(argv[1:])
    encoded = ",".join(value for name, value in pairs if name == "urlencoded")
    decoded = [pair for pair in standin_common.urldecoded(pairs, encoded)
               if pair[0] in set(encoded.split(","))]
    standin_common.record_decoded("java", number, decoded)
    operation = next((op for op in OPERATIONS if op in bare), None)
    if operation is None or MAIN_CLASS not in [value for name, value in pairs if name == "Xmx1024M"]:
        standin_common.fail("java: no helper operation in %r" % bare, 2)
    echoes = [value for name, value in pairs if name == "echo"]
    if echoes:
        sys.stdout.write("Echo:\n" + "".join("  %s\n" % value for value in echoes))
        sys.stdout.flush()
    status = standin_common.steer(operation)
    if status != 0:
        return status
    change = next((value for name, value in pairs if name == "changeout"), "")
    if change:
        os.makedirs(change, exist_ok=True)
        with open(os.path.join(change, "changes.txt"), "w") as out:
            out.write("changes of %s\n" % next((v for n, v in pairs if n in ("vmuuid", "vmname")), "?"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
