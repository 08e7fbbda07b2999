# Timing helpers the engine benchmarks source.
# seconds COMMAND...: wall-clock seconds of one run (output discarded)
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
# median VALUE...: the middle value (the lower of the two middle ones)
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
