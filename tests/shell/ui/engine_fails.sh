#!/bin/bash
# An engine stand-in for the UI proxy's daemon tests, installed as
# TovriHarbor_Sync: it runs 4 seconds and exits 3, so the sync task fails.
sleep 4
exit 3
