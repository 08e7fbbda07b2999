#!/bin/sh
# A task that runs until it is killed, whatever arguments it gets.
exec sleep 1000
