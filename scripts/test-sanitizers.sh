#!/usr/bin/env bash
# The C++ tests under the sanitizers (not part of CI; slower than the plain run):
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer, leaks included (build-asan)
#   tsan  ThreadSanitizer (build-tsan), with oneTBB built instrumented from Debian's own source
#         package: the system's oneTBB is not instrumented, so its task hand-offs would look
#         like races in every parallel body.
# Any report stops the test that made it and fails the run.
#   bash scripts/test-sanitizers.sh [asan] [tsan]      (default: both)
# Expects the packages of scripts/install-deps.sh; run as root for the tests that drop to
# another user or use mount namespaces (as for scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/sandbox.sh

jobs=${VANTOREL_JOBS:-$(nproc)}
runs=("$@")
((${#runs[@]})) || runs=(asan tsan)
for run in "${runs[@]}"; do
  case "$run" in asan | tsan) ;; *) echo "usage: $0 [asan] [tsan]" >&2; exit 2 ;; esac
done

# The instrumented oneTBB lives beside the TSan build, where the unprivileged user of the
# tests that drop rights can read it too (a home folder usually is not readable by others,
# and a library the loader cannot open is silently replaced by the system's).
deps=$root/build-tsan/_deps

# Fetches the source of the installed libtbb-dev with a private apt configuration (deb-src
# entries for the machine's own Debian suites; the system's apt state is left alone), builds
# it with -fsanitize=thread and installs it into $deps/onetbb-tsan.
build_instrumented_tbb() {
  local pkg version prefix stamp apt
  pkg=$(dpkg-query -W -f='${source:Package}' libtbb-dev)
  version=$(dpkg-query -W -f='${source:Version}' libtbb-dev)
  prefix=$deps/onetbb-tsan
  stamp=$prefix/.built-$version
  tbb_dir=$prefix/lib/cmake/TBB
  [ -f "$stamp" ] && return 0

  echo "== oneTBB $version from Debian's source, instrumented for ThreadSanitizer"
  apt=$deps/apt
  rm -rf "$apt" "$deps/src" "$deps/onetbb-build" "$prefix"
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$deps/src"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$apt/sources/debian.sources"
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt/sources/debian.list"
  fi
  if [ -z "$(cat "$apt"/sources/* 2>/dev/null)" ]; then
    echo "no Debian package sources found in /etc/apt to derive deb-src entries from" >&2
    return 1
  fi
  local opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  if [ "$(id -u)" = 0 ]; then opts+=(-o APT::Sandbox::User=root); fi
  apt-get "${opts[@]}" update
  # apt-get checks the files against the signed index and unpacks them with Debian's patches.
  (cd "$deps/src" && apt-get "${opts[@]}" source "$pkg=$version")
  local src
  src=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n1)
  cmake -S "$src" -B "$deps/onetbb-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTBB_TEST=OFF -DTBB_STRICT=OFF -DTBB_SANITIZE=thread \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
  ninja -C "$deps/onetbb-build" -j "$jobs"
  cmake --install "$deps/onetbb-build"
  touch "$stamp"
}

# The test programs must load the instrumented oneTBB, also as the unprivileged user.
check_tbb_loaded() {
  local exe=$1 want=$2 who
  for who in "" "setpriv --reuid=65534 --regid=65534 --clear-groups"; do
    [ -z "$who" ] || [ "$(id -u)" = 0 ] || continue
    if ! $who ldd "$exe" | grep -q "libtbb.so.* => $want/"; then
      echo "FAIL: $exe does not load the instrumented oneTBB from $want${who:+ as uid 65534}:" >&2
      $who ldd "$exe" | grep tbb >&2 || true
      return 1
    fi
  done
}

sandbox_init
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# With TZ unset, glibc's tzset frees and copies its zone name on every call under a lock of its
# own that ThreadSanitizer cannot see (libzip calls it from each reader); naming the same zone
# keeps it from changing anything after the first call.
export TZ=${TZ:-:/etc/localtime}
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

results=()
for run in "${runs[@]}"; do
  build=$root/build-$run
  extra=()
  if [ "$run" = asan ]; then
    sanitize=address,undefined
  else
    sanitize=thread
    build_instrumented_tbb
    extra=(-DTBB_DIR="$tbb_dir")
  fi
  echo "== $run: build ($sanitize)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTOREL_SANITIZE="$sanitize" -DVANTOREL_BUILD_APP=ON -DVANTOREL_BUILD_TESTS=ON \
    -DVANTOREL_BUILD_UI=OFF "${extra[@]}" >/dev/null
  ninja -C "$build" -j "$jobs"
  if [ "$run" = tsan ]; then check_tbb_loaded "$build/core/core_tests" "${tbb_dir%/cmake/TBB}"; fi

  echo "== $run: ctest"
  log=$sandbox/ctest-$run.log
  status=0
  test_env ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 2>&1 |
    tee "$log" || status=$?
  line=$(grep -a "tests passed" "$log" | tail -n1 || true)
  reports=$(grep -acE "^(==[0-9]+==ERROR|WARNING: ThreadSanitizer|SUMMARY: UndefinedBehaviorSanitizer)|runtime error:" "$log" || true)
  if [ "$status" = 0 ]; then
    results+=("ok    $run: $line; sanitizer reports: $reports")
  else
    results+=("FAIL  $run: $line; sanitizer reports: $reports")
  fi
done

echo
echo "== summary"
printf '%s\n' "${results[@]}"
for r in "${results[@]}"; do [[ "$r" == ok* ]] || exit 1; done
