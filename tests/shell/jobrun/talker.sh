#!/bin/sh
# Writes one line to each stream and an unterminated last line.
echo "hello out"
echo "hello err" >&2
printf 'partial'
