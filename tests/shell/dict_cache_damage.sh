# Damaged dictionary caches: a count or length field overwritten with a huge
# number, a changed byte, a file cut short. Every load finishes quickly, within
# a few MB of a clean load's peak memory, with the YAML file's content, and
# leaves the cache rebuilt.
. "$(dirname "$0")/lib.sh"

[ -x /usr/bin/time ] || skip "/usr/bin/time is not installed"
use_app_dir
CFG=$APP/config
SLACK_KB=4096

# Peak resident size (KB) of one load, written to $WORK/rss; its standard
# output to $WORK/out, its standard error (where a discarded cache is
# reported) to $WORK/err. A load that runs away is stopped after two minutes.
measure() {  # SUBCOMMAND
  timeout 120 /usr/bin/time -o "$WORK/rss" -f %M "$TT" "$1" dict-load >"$WORK/out" 2>"$WORK/err" \
    || fail "$1 dict-load failed or ran away ($(cat "$WORK/rss" 2>/dev/null))"
}

for dict in event:event_dict output:customer_output_dict; do
  sub=${dict%%:*}
  cache=$CFG/${dict#*:}.cache
  rm -f "$cache"
  measure "$sub"
  summary=$(tail -n1 "$WORK/out")
  [ -s "$cache" ] || fail "$sub: no cache written"
  cp "$cache" "$WORK/good.cache"
  measure "$sub"
  expect_eq "$(cat "$WORK/out")" "$summary" "$sub: clean cached load"
  clean=$(cat "$WORK/rss")
  size=$(stat -c %s "$WORK/good.cache")

  # Offsets: every 8th byte of the front (the archive's header, the first
  # strings, counts and lengths), a stride through the payload, the end.
  offsets=$(python3 -c '
import sys
n = int(sys.argv[1])
print(" ".join(str(o) for o in sorted(set(list(range(0, min(n, 384), 8)) + list(range(384, n, 509)) + list(range(max(0, n - 64), n, 9)) + [n - 1]))))
' "$size")
  cases=()
  for o in $offsets; do cases+=("huge:$o" "flip:$o"); done
  for len in 0 1 8 $((size / 2)) $((size - 8)) $((size - 1)); do cases+=("cut:$len"); done

  for c in "${cases[@]}"; do
    kind=${c%%:*}
    at=${c#*:}
    cp "$WORK/good.cache" "$cache"
    case $kind in
      huge) put_bytes "$cache" "$at" '\x00\x00\x00\x80\x03\x00\x00\x00'
            truncate -s "$size" "$cache" ;;
      flip) flip_byte "$cache" "$at" ;;
      cut) truncate -s "$at" "$cache" ;;
    esac
    cmp -s "$cache" "$WORK/good.cache" && fail "$sub $c: the damage changed nothing"
    measure "$sub"
    first=$(head -n1 "$WORK/err")
    case "$sub:$first" in
      "event:KEventDictionary.cpp: Corrupt cache archive detected; discarding") ;;
      "output:Corrupt cache archive detected; discarding; "*) ;;
      *) fail "$sub $c: no discard message: $(cat "$WORK/err")" ;;
    esac
    expect_eq "$(cat "$WORK/out")" "$summary" "$sub $c: content"
    rss=$(cat "$WORK/rss")
    leave_out_under_sanitizer "peak memory (freed memory waits in the address sanitizer's quarantine)" ||
      [ "$rss" -le $((clean + SLACK_KB)) ] || fail "$sub $c: peak ${rss} KB, clean load ${clean} KB"
    cmp -s "$cache" "$WORK/good.cache" || fail "$sub $c: cache not rebuilt"
  done
done
echo ok
