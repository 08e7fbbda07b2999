"""What every helper stand-in of the shell tests does the same way.

A stand-in plays a helper program that is not on this machine (a storage
appliance's tool, a hypervisor script, a mount program). The test steers it
and reads what it was given through files in the folder $STANDIN_DIR:

  NAME.N.argv   written by the stand-in: its whole argument vector (program
                first), each element followed by a NUL byte; N counts the
                calls of stand-in NAME from 1
  OP.hang       while this file exists the stand-in waits (in its own
                process, so stopping the task stops it), before it acts
  OP.out        printed to standard output as it is
  OP.exit       the exit status (a decimal number) the stand-in gives; when
                it is not 0 the stand-in does nothing else

  NAME.N.decoded written by a stand-in whose helper takes percent-escaped
                values: each value of a name that the call's "urlencoded"
                list names, decoded, as "name=value" followed by a NUL byte

OP is the operation word of the call (a helper's command, "mount", ...).
The stand-ins never write anything but the files they are told to make,
their argv records and what their operation changes."""
import os
import sys
import time
import urllib.parse


def standin_dir():
    """The folder of the test's stand-in files; ends the call without it."""
    folder = os.environ.get("STANDIN_DIR", "")
    if not folder or not os.path.isdir(folder):
        sys.stderr.write("stand-in: STANDIN_DIR is not a folder\n")
        sys.exit(2)
    return folder


def record_argv(name, argv):
    """Writes argv to the first free $STANDIN_DIR/NAME.N.argv (N from 1)."""
    folder = standin_dir()
    data = b"".join(os.fsencode(word) + b"\0" for word in argv)
    number = 1
    while True:
        path = os.path.join(folder, "%s.%d.argv" % (name, number))
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        except FileExistsError:
            number += 1
            continue
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        return number


def steer(op):
    """The test's say for operation OP: waits while OP.hang exists, prints
    OP.out, and answers the status OP.exit gives (0 without it)."""
    folder = standin_dir()
    hang = os.path.join(folder, op + ".hang")
    while os.path.exists(hang):
        time.sleep(0.1)
    out = os.path.join(folder, op + ".out")
    if os.path.exists(out):
        with open(out, "rb") as f:
            sys.stdout.buffer.write(f.read())
        sys.stdout.flush()
    status = os.path.join(folder, op + ".exit")
    if os.path.exists(status):
        with open(status) as f:
            return int(f.read().strip() or "0")
    return 0


def options(words):
    """The "--name value", "--name=value" and "-name=value" options of the
    words as a dict (the first of a repeated name counts), and the words
    that are no option, in order."""
    found, rest, i = {}, [], 0
    while i < len(words):
        word = words[i]
        if word.startswith("-") and len(word) > 1:
            name = word.lstrip("-")
            if "=" in name:
                name, value = name.split("=", 1)
            elif i + 1 < len(words) and not words[i + 1].startswith("-"):
                i += 1
                value = words[i]
            else:
                value = ""
            found.setdefault(name, value)
        else:
            rest.append(word)
        i += 1
    return found, rest


def urldecoded(pairs, encoded):
    """The (name, value) pairs with the values of the names in the
    comma-separated list `encoded` percent-decoded (bytes kept as they
    decode, as text where they are UTF-8)."""
    names = set(n for n in encoded.split(",") if n)
    return [(name, urllib.parse.unquote(value, errors="surrogateescape") if name in names else value)
            for name, value in pairs]


def record_decoded(name, number, pairs):
    """Writes the decoded pairs to $STANDIN_DIR/NAME.N.decoded."""
    path = os.path.join(standin_dir(), "%s.%d.decoded" % (name, number))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as out:
        out.write(b"".join(os.fsencode("%s=%s" % pair) + b"\0" for pair in pairs))


def fail(message, status=1):
    """Ends the call with the message on standard error."""
    sys.stderr.write(message + "\n")
    sys.exit(status)
