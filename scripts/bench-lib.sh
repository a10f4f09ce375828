# Shared by the benchmark scripts; sourced, never run.

# run NAME COMMAND...: RUNS timed runs; the median wall time in microseconds, appended as
# "NAME MICROSECONDS" to the file $results. Needs $runs and $results.
run() {
  local name=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s %s\n' "$name" "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")" >>"$results"
}
