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

# against_du TARGET KEY WORD HEADING KIND DU_GOAL: builds the engine's TARGET program (Release,
# no tests, app or page) in $build, has it generate a home of $files files, then runs it $runs
# times. Its first output line carries KEY_bytes, floor_bytes, KEY_ms and floor_ms; the paths it
# measured follow a "paths:" line. `du -sxB1` is timed over the same paths (warmed once, best of
# $runs) and the three totals must agree. Prints HEADING before the program's line, the du line
# aligned to it, and the ratios named by WORD (DU_GOAL follows the du ratio); returns 1 when the
# totals differ. Needs $files, $runs and $build.
against_du() {
  local target=$1 key=$2 word=$3 heading=$4 kind=$5 du_goal=$6
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
    -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
  ninja -C "$build" -j4 "$target" >/dev/null
  local bench="$build/core/$target"

  # Global so the EXIT trap still sees it after this function returns.
  against_du_home=$(mktemp -d "${TMPDIR:-/tmp}/${target%_bench}-bench.XXXXXX")
  trap 'rm -rf "$against_du_home"' EXIT
  "$bench" generate "$against_du_home" "$files"

  local out line
  out=$("$bench" run "$against_du_home" "$runs")
  line=$(head -n1 <<<"$out")
  local paths
  mapfile -t paths < <(sed -n '/^paths:$/,$p' <<<"$out" | tail -n +2)

  # Warm once, then time du over the same paths.
  du -sxB1 -c "${paths[@]}" >/dev/null
  local du_best="" du_bytes="" start ms
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    du_bytes=$(du -sxB1 -c "${paths[@]}" | tail -n1 | cut -f1)
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [[ -z "$du_best" || "$ms" -lt "$du_best" ]]; then du_best=$ms; fi
  done

  field() { sed -E "s/.*$1=([0-9.]+).*/\1/" <<<"$line"; }
  local own_bytes floor_bytes own_ms floor_ms
  own_bytes=$(field "${key}_bytes")
  floor_bytes=$(field floor_bytes)
  own_ms=$(field "${key}_ms")
  floor_ms=$(field floor_ms)

  printf '%s%s\n' "$heading" "$line"
  printf "%-${#heading}s%s\n" "du -sxB1:" \
    "bytes=$du_bytes best_ms=$du_best (${#paths[@]} $kind paths)"
  local status=0
  if [[ "$own_bytes" != "$floor_bytes" || "$own_bytes" != "$du_bytes" ]]; then
    echo "MISMATCH: $word $own_bytes, floor $floor_bytes, du $du_bytes bytes" >&2
    status=1
  fi
  awk -v s="$own_ms" -v f="$floor_ms" -v d="$du_best" -v c="$(nproc)" -v w="$word" \
    -v g="$du_goal" 'BEGIN {
    if (s <= 0) s = 0.1; if (f <= 0) f = 0.1; if (d <= 0) d = 0.1;
    printf "%s / floor = %.2f (goal <= 1.2); du / %s = %.2f%s; %d cores\n", w, s / f, w, d / s, g, c }'
  return $status
}

# median: the median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# interleaved_row LABEL UNIT A B: runs the commands A and B (each prints one number) in turn,
# $pairs times (A B A B ...), and prints LABEL, the median of each side, the median of the pair
# ratios B/A, UNIT and the load average before and after. Needs $pairs.
interleaved_row() {
  local label=$1 unit=$2 a=$3 b=$4 as=() bs=() ratios=() load ta tb
  load=$(cut -d' ' -f1 /proc/loadavg)
  for _ in $(seq "$pairs"); do
    ta=$($a)
    tb=$($b)
    as+=("$ta")
    bs+=("$tb")
    ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.3f", b / a }')")
  done
  printf '%-46s %12.4f %12.4f %9.2fx  %s, load %s-%s\n' "$label" \
    "$(printf '%s\n' "${as[@]}" | median)" "$(printf '%s\n' "${bs[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$unit" "$load" "$(cut -d' ' -f1 /proc/loadavg)"
}

# release_bench TARGET: builds TARGET alone in a Release build ($BUILD_DIR, default build-bench;
# tests, application and page left out) and sets `bench` to its path.
release_bench() {
  local build=${BUILD_DIR:-build-bench}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
    -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
  ninja -C "$build" -j"${BENCH_JOBS:-4}" "$1" >/dev/null
  bench="$PWD/$build/core/$1"
}

# needs_tools NAME TOOL...: stops the benchmark NAME when a TOOL is missing.
needs_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing" >&2; exit 1; }
  done
}

# archive_bench_in BUILD: builds the archive's benchmark program in BUILD (RelWithDebInfo, as
# the tests build: -O3 meets a false -Wrestrict in a standard header) and prints its path.
archive_bench_in() {
  local build=$1
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_BUILD_TESTS=OFF \
    -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
  ninja -C "$build" archive_bench >/dev/null || { ninja -C "$build" archive_bench | tail -20 >&2; exit 1; }
  echo "$(pwd)/$build/core/archive_bench"
}
