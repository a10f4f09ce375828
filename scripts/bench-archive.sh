#!/usr/bin/env bash
# The archive writer against zip and 7z on one generated folder of about 500 MB in 30,000 files
# (text, already-compressed images and archives, a few files above the writer's chunk size),
# warm cache, all in one run: median wall time of RUNS runs each, archive size, peak memory,
# and every archive read back byte-exact by unzip and by Python's zipfile. Then the writer on a
# busy machine: PAIRS interleaved pairs (the writer idle, then with 16 spinning processes
# started and ended by this script, zip -r beside it in both), giving the writer's CPU seconds
# loaded over idle, zip -r's time over the writer's under load and idle, each a median of the
# pair ratios, with the load average printed beside every run.
#   scripts/bench-archive.sh [RUNS (default 3)] [PAIRS (default 3)]
# The folder is kept in BENCH_ARCHIVE_TREE (default /tmp/vantorel-bench-archive) and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
pairs=${2:-3}
build=${BUILD_DIR:-build-bench-archive}
tree=${BENCH_ARCHIVE_TREE:-/tmp/vantorel-bench-archive}

source scripts/bench-lib.sh
needs_tools bench-archive zip unzip 7z python3 /usr/bin/time
bench=$(archive_bench_in "$build")

if [[ ! -f "$tree/.complete" ]]; then
  rm -rf "$tree"
  python3 - "$tree/data" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(26)
words = [''.join(rng.choice('etaoinshrdlucmfwypvbgkqjxz') for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
corpus = ' '.join(rng.choice(words) for _ in range(3_000_000)).encode()
def text(n):
    at = rng.randrange(0, len(corpus) - n)
    return corpus[at:at + n]
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
count = 0
for i in range(24000):
    write(f'{root}/docs/{i % 400:03}/note-{i}.txt', text(rng.randint(1000, 11000))); count += 1
for i in range(4000):
    write(f'{root}/photos/{i % 100:03}/IMG_{i:04}.jpg', os.urandom(rng.randint(20000, 60000))); count += 1
for i in range(1996):
    write(f'{root}/downloads/{i % 50:02}/pack-{i}.gz', os.urandom(rng.randint(30000, 70000))); count += 1
for i in range(4):
    write(f'{root}/big/log-{i}.txt', b''.join(text(1_000_000) for _ in range(25))); count += 1
print(f'generated {count} files')
PY
  touch "$tree/.complete"
fi
src="$tree/data"
echo "folder: $(du -sb "$src" | cut -f1) bytes in $(find "$src" -type f | wc -l) files; $(nproc) cores"

out=$(mktemp -d "${TMPDIR:-/tmp}/archive-bench.XXXXXX")
spinners=()
stop_spinners() {
  if ((${#spinners[@]})); then
    kill "${spinners[@]}" 2>/dev/null || true
    wait "${spinners[@]}" 2>/dev/null || true
  fi
  spinners=()
}
trap 'stop_spinners; rm -rf "$out"' EXIT
find "$src" -type f -print0 | xargs -0 cat >/dev/null  # warm the cache

cat >"$out/check.py" <<'PY'
import os, sys, zipfile
archive, base = sys.argv[1], os.fsencode(sys.argv[2])
bad = 0
with zipfile.ZipFile(archive) as zf:
    for info in zf.infolist():
        raw = info.filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        if raw.endswith(b'/'):
            continue
        with zf.open(info) as inside, open(base + b'/' + raw, 'rb') as outside:
            while True:
                a = inside.read(1 << 20); b = outside.read(1 << 20)
                if a != b: bad += 1; break
                if not a: break
print('ok' if bad == 0 else f'{bad} members differ')
PY

# run NAME COMMAND...: RUNS timed runs in the data's parent folder; prints the median.
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
report() {
  local name=$1 archive=$2 times=$3 mems=$4
  local t m size check
  t=$(median <"$times"); m=$(median <"$mems")
  size=$(stat -c %s "$archive")
  unzip -tqq "$archive" >/dev/null && check="unzip ok" || check="unzip FAILED"
  check="$check, zipfile $(python3 "$out/check.py" "$archive" "$tree")"
  awk -v n="$name" -v t="$t" -v s="$size" -v m="$m" -v total="$(du -sb "$src" | cut -f1)" -v c="$check" \
    'BEGIN { printf "%-34s median %6.2f s  %7.1f MB/s  size %6.1f MB  peak %6.1f MB  %s\n", n, t, total / t / 1e6, s / 1e6, m / 1024, c }'
}
timed() {  # timed TIMES MEMS COMMAND...
  local times=$1 mems=$2; shift 2
  /usr/bin/time -f "%e %M" -o "$out/t" "$@" >/dev/null
  cut -d' ' -f1 "$out/t" >>"$times"; cut -d' ' -f2 "$out/t" >>"$mems"
}

cd "$tree"
: >"$out/zip.t"; : >"$out/zip.m"
for _ in $(seq "$runs"); do rm -f "$out/zip.zip"; timed "$out/zip.t" "$out/zip.m" zip -r -q "$out/zip.zip" data; done
report "zip -r -q" "$out/zip.zip" "$out/zip.t" "$out/zip.m"

: >"$out/7z.t"; : >"$out/7z.m"
for _ in $(seq "$runs"); do rm -f "$out/7z.zip"; timed "$out/7z.t" "$out/7z.m" 7z a -tzip -mx=5 -mmt=8 -bd "$out/7z.zip" data; done
report "7z a -tzip -mx=5 -mmt=8" "$out/7z.zip" "$out/7z.t" "$out/7z.m"

for verify in 0 1; do
  : >"$out/v.t"; : >"$out/v.m"
  for _ in $(seq "$runs"); do
    rm -f "$out/ours.zip"; timed "$out/v.t" "$out/v.m" "$bench" "$src" "$out" ours balanced "$verify"
  done
  label="create_archive balanced"; [[ $verify == 1 ]] && label="$label + verify" || label="$label, unverified"
  report "$label" "$out/ours.zip" "$out/v.t" "$out/v.m"
done

# ---------------------------------------------------------------------------------------------
# On a busy machine: the writer must not turn other programs' load into CPU time of its own.
start_spinners() {
  local i
  for i in $(seq 16); do
    (while :; do :; done) &
    spinners+=($!)
  done
}
load() { cut -d' ' -f1 /proc/loadavg; }
# cpu_run NAME COMMAND...: one run; appends "wall cpu load" to $out/NAME.
cpu_run() {
  local name=$1; shift
  local before; before=$(load)
  /usr/bin/time -f "%e %U %S" -o "$out/t" "$@" >/dev/null
  awk -v l="$before" '{ printf "%s %.2f %s\n", $1, $2 + $3, l }' "$out/t" >>"$out/$name"
}
for name in ours.idle zip.idle ours.busy zip.busy; do : >"$out/$name"; done
echo
echo "on a busy machine: $pairs pairs, $(nproc) cores (wall s, CPU s, load average before the run)"
for pair in $(seq "$pairs"); do
  rm -f "$out/ours.zip" "$out/zip.zip"
  cpu_run ours.idle "$bench" "$src" "$out" ours balanced 0
  rm -f "$out/zip.zip"; cpu_run zip.idle zip -r -q "$out/zip.zip" data
  start_spinners
  rm -f "$out/ours.zip"; cpu_run ours.busy "$bench" "$src" "$out" ours balanced 0
  rm -f "$out/zip.zip"; cpu_run zip.busy zip -r -q "$out/zip.zip" data
  stop_spinners
  for name in ours.idle zip.idle ours.busy zip.busy; do
    read -r wall cpu at < <(tail -n1 "$out/$name")
    printf '  pair %d  %-9s wall %6.2f s  CPU %6.2f s  load %s\n' "$pair" "$name" "$wall" "$cpu" "$at"
  done
done
paste "$out/ours.idle" "$out/zip.idle" "$out/ours.busy" "$out/zip.busy" | awk '
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { n++; cpu[n] = $8 / $2; busy[n] = $10 / $7; idle[n] = $4 / $1 }
  END {
    printf "writer CPU s busy / idle      median %5.2f  (goal at most 1.3)\n", median(cpu, n)
    printf "zip -r / writer, wall, busy   median %5.2f  (goal at least 1)\n", median(busy, n)
    printf "zip -r / writer, wall, idle   median %5.2f  (goal at least 5)\n", median(idle, n)
  }'
