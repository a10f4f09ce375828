#!/usr/bin/env bash
# The Trash at scale, as interleaved pairs (A B A B ...) with the load average; each row gives the
# median of each side and the median of the pair ratios B/A.
#   Emptying: Empty Trash of ENTRIES one-byte entries with their records (B) against `rm -rf` of
#   the same files and records (A), each on a Trash made afresh.
#   Moving (root only, on loop-mounted exFAT and NTFS images in a private mount namespace):
#   moving ITEMS one-byte files to the volume's Trash one at a time in one removal (B) against
#   `gio trash` of the same number of files in one run (A), per item. A file system that cannot
#   be made or mounted here is skipped, saying so.
#   Names: moving SAME one-byte files all of one name (each in a folder of its own) to the home
#   Trash in one removal (B) against SAME files of distinct names (A), each into a Trash made
#   afresh: every item after the first takes the next free name. Then the same with EACH files
#   moved by one removal each, as one press per file would.
#   scripts/bench-trash.sh [ENTRIES (default 20000)] [PAIRS (default 5)] [ITEMS (default 3000)]
#     [SAME (default 8000)] [EACH (default 2000)]
# Environment: BENCH_FILESYSTEMS (default "exfat ntfs"; empty: emptying only), BUILD_DIR
# (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

now_ms() { date +%s%N | awk '{ printf "%.3f", $1 / 1e6 }'; }
# field LINE KEY: the number after "KEY=" in LINE.
field() { awk -v line="$1" -v key="$2" 'BEGIN { match(line, key "=[0-9.]+");
  print substr(line, RSTART + length(key) + 1, RLENGTH - length(key) - 1) }'; }

# The moves, inside the private mount namespace (the script runs itself there).
if [[ ${1:-} == --moves ]]; then
  bench=$2 scratch=$3 items=$4 pairs=$5 filesystems=$6
  mounted="$scratch/mnt"
  mkdir -p "$mounted" "$scratch/home"
  export HOME="$scratch/home"
  unset XDG_DATA_HOME
  # fresh_volume: empties the mounted volume of earlier runs.
  fresh_volume() { find "$mounted" -mindepth 1 -maxdepth 1 -exec rm -rf {} +; sync; }
  gio_item_ms() {
    fresh_volume
    mkdir "$mounted/items"
    for i in $(seq 0 $((items - 1))); do printf x >"$mounted/items/f$i"; done
    sync
    local start end
    start=$(now_ms)
    (cd "$mounted/items" && dbus-run-session -- gio trash -- f* 2>/dev/null)
    end=$(now_ms)
    [[ -z $(ls -A "$mounted/items") ]] || { echo "bench-trash: gio left items" >&2; exit 1; }
    awk -v a="$start" -v b="$end" -v n="$items" 'BEGIN { printf "%.4f", (b - a) / n }'
  }
  ours_item_ms() {
    fresh_volume
    field "$("$bench" move "$mounted" "$items")" per_item_ms
  }
  for fs in $filesystems; do
    image="$scratch/$fs.img"
    truncate -s 1G "$image"
    case $fs in
      exfat) make=(mkfs.exfat "$image"); types=(exfat exfat-fuse) ;;
      ntfs) make=(mkfs.ntfs -F -f -q "$image"); types=(ntfs3 ntfs-3g) ;;
      *) echo "bench-trash: unknown file system $fs" >&2; continue ;;
    esac
    if ! command -v "${make[0]}" >/dev/null || ! "${make[@]}" >/dev/null 2>&1; then
      echo "bench-trash: cannot make $fs here; skipped"
      continue
    fi
    ok="" device=""
    for type in "${types[@]}"; do
      if [[ $type == ntfs-3g || $type == exfat-fuse ]]; then
        # The FUSE drivers, where the kernel has none.
        command -v "mount.$type" >/dev/null || continue
        device=$(losetup -f --show "$image" 2>/dev/null) || continue
        if "mount.$type" "$device" "$mounted" >/dev/null 2>&1; then ok=$type; break; fi
        losetup -d "$device"
        device=""
      elif mount -o loop -t "$type" "$image" "$mounted" >/dev/null 2>&1; then
        ok=$type
        break
      fi
    done
    if [[ -z $ok ]]; then
      echo "bench-trash: cannot mount $fs here; skipped"
      rm -f "$image"
      continue
    fi
    interleaved_row "gio trash vs ours, $items items, $fs ($ok)" "ms per item" gio_item_ms \
      ours_item_ms
    umount "$mounted"
    [[ -z $device ]] || losetup -d "$device"
    rm -f "$image"
  done
  exit 0
fi

entries=${1:-20000}
pairs=${2:-5}
items=${3:-3000}
same=${4:-8000}
each=${5:-2000}
filesystems=${BENCH_FILESYSTEMS-exfat ntfs}

release_bench removal_bench

scratch=$(mktemp -d "${TMPDIR:-/tmp}/trash-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# rm_ms: milliseconds of `rm -rf` of the files and records of a Trash made afresh.
rm_ms() {
  rm -rf "$scratch/run"
  "$bench" make-trash "$scratch/run" "$entries"
  local trash="$scratch/run/home/.local/share/Trash" start end
  sync
  start=$(now_ms)
  rm -rf "$trash/files" "$trash/info"
  end=$(now_ms)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}

# empty_ms: milliseconds of Empty Trash of a Trash made afresh.
empty_ms() {
  rm -rf "$scratch/run"
  "$bench" make-trash "$scratch/run" "$entries"
  sync
  field "$("$bench" empty "$scratch/run")" ms
}

# moved_ms COUNT [same] [each]: milliseconds of moving COUNT files to a home Trash made afresh.
moved_ms() {
  local count=$1
  shift
  rm -rf "$scratch/run" "$scratch/home"
  mkdir -p "$scratch/home"
  sync
  # " ms": "items=" ends in "ms" too.
  field "$(HOME="$scratch/home" XDG_DATA_HOME="" "$bench" move "$scratch/run" "$count" "$@")" " ms"
}
distinct_ms() { moved_ms "$same"; }
same_name_ms() { moved_ms "$same" same; }
distinct_each_ms() { moved_ms "$each" each; }
same_name_each_ms() { moved_ms "$each" same each; }

echo "The Trash, $pairs interleaved pairs"
printf '%-46s %12s %12s %10s\n' "A vs B" "A" "B" "B/A"
interleaved_row "rm -rf vs Empty Trash, $entries entries" "ms" rm_ms empty_ms
interleaved_row "distinct vs one name, $same items" "ms" distinct_ms same_name_ms
interleaved_row "one call each: distinct vs one name, $each" "ms" distinct_each_ms \
  same_name_each_ms

[[ -n $filesystems ]] || exit 0
if [[ $(id -u) != 0 ]]; then
  echo "bench-trash: moves on exFAT and NTFS need root (loop mounts); skipped" >&2
  exit 0
fi
if ! command -v gio >/dev/null || ! command -v dbus-run-session >/dev/null; then
  echo "bench-trash: gio or dbus-run-session missing; moves skipped" >&2
  exit 0
fi
# The images are mounted in a private mount namespace only.
unshare -m --propagation private "$0" --moves "$bench" "$scratch" "$items" "$pairs" "$filesystems"
