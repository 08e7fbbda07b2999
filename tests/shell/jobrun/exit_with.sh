#!/bin/sh
# Ends as its first argument says: an exit code, or "segv" (killed by SIGSEGV).
[ "$1" = segv ] && kill -SEGV $$
exit "$1"
