#!/bin/bash
# The private folder of the programs is 0700 whichever program creates it
# first, under any umask: the filed-messages file, an event firing with the
# application directory inside the folder (whose dictionaries and caches it
# makes), a configuration write, and a daily log kept in the folder. Each runs
# in a temporary home whose folders don't exist yet.
. "$(dirname "$0")/lib.sh"

for umask_value in 022 000 077 277; do
  for first in filed event config log; do
    home=$WORK/$first-$umask_value
    priv=$home/.TovriHarbor
    (
      umask "$umask_value"
      export HOME=$home TOVRI_HOME=$priv KAPPDIR=$priv
      case $first in
        filed) "$TT" filed "a message" ;;
        event) "$TT" event fire 100 ;;
        config) "$TT" config record "$priv" G k=v ;;
        log) "$TT" log write ktest "a line" ;;
      esac
    ) >"$WORK/out" 2>&1 || fail "$first under umask $umask_value: $(cat "$WORK/out")"
    [ -d "$priv" ] || fail "$first under umask $umask_value: no private folder"
    expect_eq "$(stat -c %a "$priv")" 700 "private folder made by $first under umask $umask_value"
    expect_eq "$(stat -c %a "$home")" 700 "its parent, made by $first under umask $umask_value"
  done
done
# What each put there is the owner's alone too.
expect_eq "$(stat -c %a "$WORK/filed-022/.TovriHarbor/filedmessages")" 600 "filed messages"
expect_eq "$(stat -c %a "$WORK/config-022/.TovriHarbor/G.yaml")" 600 "configuration group"
echo ok
