#!/usr/bin/env bash
# Launch to the painted Overview against a bare WebKitGTK window showing one heading, under one
# Xvfb and one private D-Bus session, as interleaved pairs of whole processes (A B A B ...): the
# median of each side's times and the median of the pair ratios. The bare page stamps the wall
# clock once its heading has been painted, the application's once the Overview's heading and its
# disk figure (the free space, which comes from the native side) have been painted: two
# animation frames after both are in the page. The time is from just before the program starts
# to that stamp. Also prints the sizes of the built page (its entry chunk and everything the
# entry loads before the first view) and where the time goes: from the start to the
# navigation's start, to DOMContentLoaded (the scripts fetched, parsed and run), to the first
# contentful paint, to the frame the heading was first seen in and to the stamp.
#   scripts/bench-launch.sh [PAIRS (default 10)]
# Environment: BUILD_DIR (default build-bench-launch; configured as a Release build with the page
# when it has no configuration yet) holds the application.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
pairs=${1:-10}
build=${BUILD_DIR:-build-bench-launch}

if [[ ! -d ui/node_modules ]]; then (cd ui && npm ci --no-audit --no-fund); fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
    -DVANTOREL_BUILD_APP=ON -DVANTOREL_BUILD_UI=ON >/dev/null
fi
ninja -C "$build" -j"${BENCH_JOBS:-4}" vantorel bare_window_bench >/dev/null

# The built page: the entry chunk and the chunks index.html has loaded beside it.
dist=$build/ui-dist
entry=$(sed -nE 's/.*<script type="module"[^>]* src="\.\/([^"]+)".*/\1/p' "$dist/index.html")
preloads=$(sed -nE 's/.*rel="modulepreload"[^>]* href="\.\/([^"]+)".*/\1/p' "$dist/index.html")
size_kb() { awk '{ s += $1 } END { printf "%.1f", s / 1000 }' < <(for f in "$@"; do stat -c %s "$dist/$f"; done); }
echo "page entry chunk: $(size_kb "$entry") KB (goal at most 350); with the chunks loaded beside" \
  "it: $(size_kb "$entry" $preloads) KB; the whole page's scripts:" \
  "$(size_kb $(cd "$dist" && ls assets/*.js)) KB"

if ! command -v xvfb-run >/dev/null; then
  echo "no xvfb-run here: bash scripts/install-deps.sh installs it" >&2
  exit 1
fi

work=$(mktemp -d /tmp/vantorel-launch.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime" "$work/config" "$work/data" "$work/cache"
chmod 0700 "$work/runtime"
# The application's page: stamps the clock once the Overview with its disk figure has been
# painted; the self-test hook writes the stamps to its report (selftest.json, "page") before it
# quits.
cat >"$work/painted.js" <<'JS'
// Looks once per animation frame: the time the heading was first seen, then the time the disk
// figure (the free space under the heading) was first seen; the stamp is two frames after both.
let heading_at = 0;
for (;;) {
  const heading = document.querySelector("header h1");
  if (!heading_at && heading && heading.textContent === "Overview") heading_at = Date.now();
  const figure = document.querySelector('[data-testid="overview-free"]');
  if (heading_at && figure && figure.textContent.trim() !== "") break;
  await new Promise((resolve) => requestAnimationFrame(resolve));
}
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const navigation = performance.getEntriesByType("navigation")[0];
const paint = performance.getEntriesByName("first-contentful-paint")[0];
const at = (ms) => Math.round(performance.timeOrigin + ms);
// A document loaded inline has no navigation entry; the older timing record still has its
// DOMContentLoaded (in ms since the epoch).
const loaded = navigation ? at(navigation.domContentLoadedEventEnd) : performance.timing.domContentLoadedEventEnd;
return [Date.now(), at(0), loaded, paint ? at(paint.startTime) : 0, heading_at];
JS

cat >"$work/pairs.sh" <<'SH'
set -euo pipefail
work=$1 app=$2 bare=$3 pairs=$4
# launch bare|app PROGRAM: milliseconds from just before PROGRAM starts to the stamp its page
# took once painted, then to the navigation's start, to DOMContentLoaded and to the first
# contentful paint (0 where the page has none). The bare window prints "painted <stamp>
# <navigation start>" and quits; the application writes its stamps to its self-test report and
# quits when the hook's other checks are done.
launch() {
  local kind=$1 program=$2 out=$work/out start stamps=""
  rm -f "$work/selftest.json"
  start=$(date +%s%3N)
  timeout 120 "$program" >"$out" 2>/dev/null || true
  if [[ $kind == bare ]]; then
    stamps=$(sed -nE 's/^painted ([0-9]+) ([0-9]+)$/\1 \2 0 0 0/p' "$out" | head -n1)
  else
    stamps=$(python3 -c 'import json, sys; print(*json.load(open(sys.argv[1]))["page"])' \
      "$work/selftest.json" 2>/dev/null || true)
  fi
  [[ $stamps =~ ^[0-9]+\ [0-9]+\ [0-9]+\ [0-9]+\ [0-9]+$ ]] || { echo "no painted stamp from $program" >&2; exit 1; }
  awk -v s="$start" '{ for (i = 1; i <= 5; i++) printf "%s%d", (i > 1 ? " " : ""), ($i ? $i - s : 0); print "" }' \
    <<<"$stamps"
}
# One launch of each first, so the first pair does not pay for cold files.
launch bare "$bare" >/dev/null
launch app "$app" >/dev/null
for _ in $(seq "$pairs"); do
  a=$(launch bare "$bare")
  b=$(launch app "$app")
  read -r a_total a_rest <<<"$a"
  read -r b_total b_rest <<<"$b"
  echo "$a_total $b_total $(cut -d' ' -f1 /proc/loadavg) $a_rest $b_rest"
done
SH

# Test-only settings for WebKit under Xvfb, the same for both sides (as root the web process
# sandbox cannot start).
export WEBKIT_DISABLE_COMPOSITING_MODE=1
if [[ $(id -u) == 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config \
  XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache NO_AT_BRIDGE=1
export VANTOREL_SELFTEST=$work/painted.js VANTOREL_SELFTEST_OUT=$work
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  bash "$work/pairs.sh" "$work" "$root/$build/app/vantorel" "$root/$build/app/bare_window_bench" \
  "$pairs" | grep -E '^[0-9]+ [0-9]+ ' >"$work/pairs"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-28s %10s %-28s %10s %8s %s\n' A "A ms" B "B ms" "B/A" "load (1 min)"
printf '%-28s %10s %-28s %10s %8.2fx %s\n' "bare WebKitGTK window" \
  "$(cut -d' ' -f1 "$work/pairs" | median)" "vantorel, painted Overview" \
  "$(cut -d' ' -f2 "$work/pairs" | median)" \
  "$(awk '{ print $2 / $1 }' "$work/pairs" | median)" \
  "$(cut -d' ' -f3 "$work/pairs" | tr '\n' ' ')"
echo "$(nproc) online processors, $pairs interleaved pairs; B/A is the median of the pair ratios"
echo "goal: B/A at most 1.3"
# Columns 4 to 7: the bare window's navigation start, DOMContentLoaded, first paint and heading
# (0: none); 8 to 11 the application's, its heading the frame it was first seen in.
phase() { awk -v a="$1" -v b="$2" '{ print (b ? $b : 0) - (a ? $a : 0) }' "$work/pairs" | median; }
printf 'vantorel, heading first seen %8s ms, %.2fx the bare window (the stamp before it waited for the figure)\n' \
  "$(cut -d' ' -f11 "$work/pairs" | median)" "$(awk '{ print $11 / $1 }' "$work/pairs" | median)"
printf '\nwhere the time goes (medians, ms)  %14s %14s %14s %14s %14s\n' "to navigation" \
  "to DOM loaded" "to first paint" "to the heading" "to the stamp"
printf '%-34s %14s %14s %14s %14s %14s\n' "bare WebKitGTK window" "$(phase 0 4)" "-" "-" "-" \
  "$(phase 4 1)"
printf '%-34s %14s %14s %14s %14s %14s\n' "vantorel" "$(phase 0 8)" "$(phase 8 9)" "$(phase 9 10)" \
  "$(phase 10 11)" "$(phase 11 2)"
