#!/usr/bin/env bash
# Builds both trees and runs every test:
#   1. native Linux build (g++): unit tests, benchmarks built;
#   2. the native tree again with clang, its unit tests under AddressSanitizer and UBSan, in
#      a build whose tests also check that no note-on stage reads a value before it is set;
#      and the engine's, shell's and module's tests once more with g++'s alignment check;
#   3. Windows build (mingw-w64): its tests under Wine in the private test bench of the
#      build folder, and the screenshot tests on an Xvfb display of their own.
# Set KIRO_JOBS to choose the build parallelism (default: number of cores, at most 4).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${KIRO_JOBS:-$(nproc)}"
[ -n "${KIRO_JOBS:-}" ] || [ "$jobs" -le 4 ] || jobs=4

bench="$root/build/windows/wine"
xvfb_pid=""
summaries="$(mktemp)"
cleanup() {
  if [ -f "$bench/prefix/.kiro-bench" ]; then bash tools/wine-bench.sh stop "$bench" || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$summaries" "$summaries.out" "$summaries.times"
}
trap cleanup EXIT

# configure <build dir> <cmake options...>
configure() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

# No test may hang a run: each is stopped (and fails with its name) after this many seconds.
test_timeout="${KIRO_TEST_TIMEOUT:-300}"

# A failing test run does not stop the others; the command fails at the end.
failed=0

# phase <title>: starts a phase and notes how long the previous one took.
phase_title="" phase_start=$SECONDS
phase() {
  if [ -n "$phase_title" ]; then
    printf '  %-34s %4d s\n' "$phase_title" $((SECONDS - phase_start)) >> "$summaries.times"
  fi
  phase_title="$1" phase_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

# run_ctest <name> <ctest options...>: runs ctest and keeps its closing summary line.
run_ctest() {
  local name="$1" rc=0
  shift
  ctest --output-on-failure --timeout "$test_timeout" "$@" | tee "$summaries.out" || rc=$?
  { printf '%-22s ' "$name:"; grep -E 'tests passed|No tests were found' "$summaries.out" | tail -1 || echo "(no summary)"; } >> "$summaries"
  return "$rc"
}

start=$SECONDS
phase "package set-up"
bash tools/setup.sh

phase "native build and tests"
configure build/native
cmake --build build/native -j"$jobs"
run_ctest "native" --test-dir build/native -j"$jobs" || failed=1

# The second compiler: clang builds the tree again, with its address and undefined-behaviour
# checks (these include float-to-integer overflow, which g++'s do not).
phase "native tests with sanitizers (clang)"
configure build/sanitize -DCMAKE_CXX_COMPILER=clang++ -DKIRO_SANITIZE=ON -DKIRO_BENCH=OFF \
  -DKIRO_CHECK_NOTE_ON_ORDER=ON
cmake --build build/sanitize -j"$jobs"
run_ctest "native (clang, sanitizers)" --test-dir build/sanitize -j"$jobs" || failed=1

# The shipped Windows build is g++'s, and g++'s SSE intrinsics read some operands through
# plain typed pointers (_mm_load_sd through a double*), where clang's accept any address:
# g++ builds the test programs that run the kernels once more, with its alignment check.
# The check is made before optimisation, so -O1 finds the same loads in half the build
# time. Only those programs are built; ctest skips the others' placeholders.
phase "native kernel tests, alignment (g++)"
configure build/align-gcc -DCMAKE_CXX_COMPILER=g++ -DKIRO_SANITIZE=ON -DKIRO_SANITIZERS=alignment \
  -DKIRO_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
cmake --build build/align-gcc -j"$jobs" --target engine_tests shell_tests module_tests
run_ctest "native (g++, alignment)" --test-dir build/align-gcc -j"$jobs" -E '_NOT_BUILT$' || failed=1

phase "Windows build"
if [ -f build/windows/CMakeCache.txt ]; then
  configure build/windows
else
  configure build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
fi
cmake --build build/windows -j"$jobs"

phase "Windows tests under Wine"
bash tools/wine-bench.sh start "$bench"
run_ctest "Windows" --test-dir build/windows -j"$jobs" -LE screenshot || failed=1
bash tools/wine-bench.sh stop "$bench"

screenshot_tests="$(ctest --test-dir build/windows -N -L screenshot | grep -c 'Test *#' || true)"
if [ "$screenshot_tests" -gt 0 ]; then
  phase "Windows screenshot tests on Xvfb"
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  display=":$(cat "$display_file")"
  rm -f "$display_file"
  KIRO_DISPLAY="$display" bash tools/wine-bench.sh start "$bench"
  KIRO_DISPLAY="$display" run_ctest "Windows (screenshots)" --test-dir build/windows -L screenshot || failed=1
  bash tools/wine-bench.sh stop "$bench"
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
fi

phase ""
echo "== summary"
cat "$summaries"
echo "time per phase:"
cat "$summaries.times"
echo "  total                              $((SECONDS - start)) s"
exit "$failed"
