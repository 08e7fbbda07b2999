# Shared by the UI proxy's daemon tests (sourced after lib.sh): the messages a
# listener on a user-interface queue saved (start_ui_listener, or
# own_queue_listener for a client's own reply queue), in arrival order.

# The command names of the messages in DIR (default $WORK/ui), in order.
ui_names() { local f; for f in $(ls "${1:-$WORK/ui}" 2>/dev/null | sort -n); do sed -n 2p "${1:-$WORK/ui}/$f"; done; }
# The file of the last message NAME in DIR (default $WORK/ui); empty when none.
ui_last() {
  local f last=
  for f in $(ls "${2:-$WORK/ui}" 2>/dev/null | sort -n); do
    [ "$(sed -n 2p "${2:-$WORK/ui}/$f")" = "$1" ] && last=${2:-$WORK/ui}/$f
  done
  echo "$last"
}
# The value of KEY in the last message NAME (DIR as above); "<none>" without.
ui_value() {  # NAME KEY [DIR]
  local f
  f=$(ui_last "$1" "${3:-}")
  [ -n "$f" ] && grep -q "^$2=" "$f" && sed -n "s/^$2=//p" "$f" | head -n 1 || echo "<none>"
}
# How many messages DIR holds.
ui_total() { ls "${1:-$WORK/ui}" 2>/dev/null | wc -l; }
# Sends PingService with a marker over QUEUE and waits for its answer on the
# shared queue: what QUEUE's receiver took before it has been handled.
ui_settle() {  # QUEUE
  local before
  before=$(ui_count PingServiceResponse)
  "$TT" queue send "$1" PingService >/dev/null
  wait_until 120 eval '[ "$(ui_count PingServiceResponse)" -gt "$before" ]'
}
# A listener on the client's own queue tovri_client_queue.DIGITS: its
# messages in $WORK/own.
own_queue_listener() {  # DIGITS
  mkdir -p "$WORK/own"
  OWN_QUEUE=tovri_client_queue.$1
  "$TT" queue recv "$OWN_QUEUE" -t 3600 --ready "$WORK/own.ready" --out "$WORK/own" >/dev/null 2>&1 &
  OWN_PID=$!
  wait_until 120 test -e "$WORK/own.ready" || fail "the listener on $OWN_QUEUE did not start"
}
