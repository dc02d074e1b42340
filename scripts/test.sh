#!/usr/bin/env bash
# Builds and runs every test: the release build and its install tree
# (programs, man pages, packages), the tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# then each libFuzzer target for a bounded time (FUZZ_SECONDS, default 60),
# and last the Windows build under Wine.
# Missing packages are installed first. Build trees go to build/.
#
# Every test runs in the release build. The sanitizer builds leave out what
# they cannot add to (the ctest labels are explained in tests/CMakeLists.txt):
# the slow end-to-end tables (slow_end_to_end) run in the release build
# only, and ThreadSanitizer skips the tests of code that starts no
# thread (no_threads) and builds only what its tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --fuzz
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

passed=0
# suite NAME "CTEST OPTIONS" "BUILD TARGETS" CMAKE OPTIONS...  (no targets: all)
suite() {
  local name=$1 dir=build/$1 ctestOptions=$2 targets=$3
  shift 3
  echo "== $name: build"
  cmake -S . -B "$dir" "$@" >/dev/null
  # shellcheck disable=SC2086  # the lists are split on purpose
  cmake --build "$dir" -j"$jobs" ${targets:+--target $targets} >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  echo "== $name: tests"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j"$jobs" $ctestOptions) | tee "$dir.tests.log"
  local count
  count=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$dir.tests.log")
  passed=$((passed + ${count:-0}))
}

suite release "" "" -DCMAKE_BUILD_TYPE=Release -DPACKTOOLS_TESTS=ON
echo "== install tree"
scripts/check-install.sh build/release
# The sanitizer builds keep line tables only (-g1): reports still name files
# and lines, and the builds take about a quarter less time.
suite asan "-LE slow_end_to_end" "" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKTOOLS_SANITIZE=address,undefined -DPACKTOOLS_SANITIZE_DEBUG_INFO=-g1 \
  -DPACKTOOLS_TESTS=ON
# The test binaries of datappend and datinfo are not built here: ctest
# stands a placeholder test for each unbuilt binary, left out by name. The
# library's tests run here (compression contexts start threads).
suite tsan "-LE slow_end_to_end|no_threads -E _NOT_BUILT$" \
  "vorlex_tests vorlex unvorlex library_tests library_c11_header packtools datpack datpack_tests" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKTOOLS_SANITIZE=thread -DPACKTOOLS_SANITIZE_DEBUG_INFO=-g1 \
  -DPACKTOOLS_TESTS=ON

echo "== fuzz: build"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPACKTOOLS_FUZZ=ON -DPACKTOOLS_TESTS=OFF -DPACKTOOLS_SANITIZE=address,undefined \
  -DPACKTOOLS_SANITIZE_DEBUG_INFO=-g1 >/dev/null
cmake --build build/fuzz -j"$jobs" >build/fuzz.log 2>&1 || { cat build/fuzz.log; exit 1; }
# The targets run side by side, one a core: each for the same bounded time,
# so the leg takes that time once a round, not once a target.
fuzz_one() {  # fuzz_one TARGET: its log in build/fuzz/NAME.log, its status in NAME.status
  local target=$1 name corpus seeds=() status=0
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" "${seeds[@]}" \
    >"build/fuzz/$name.log" 2>&1 || status=$?
  echo "$status" >"build/fuzz/$name.status"
}
targets=()
for target in build/fuzz/fuzz/*_fuzzer; do
  [ -x "$target" ] && targets+=("$target")
done
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== fuzz: $(basename "$target") for ${fuzz_seconds}s"
  rm -f "build/fuzz/$(basename "$target").status"
  fuzz_one "$target" &
  running=$((running + 1))
done
wait
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ "$(cat "build/fuzz/$name.status" 2>/dev/null)" != 0 ]; then
    echo "== fuzz: $name failed"
    tail -n 60 "build/fuzz/$name.log"
    exit 1
  fi
  echo "== fuzz: $name"
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "build/fuzz/$name.log" | tail -n 2
done
# The Windows leg: the programs and the library cross-built with MinGW-w64
# and run under Wine against the Linux ones (scripts/test-windows.sh).
echo "== windows"
scripts/test-windows.sh | tee build/windows.tests.log
count=$(sed -n 's/^windows: \([0-9]*\) passed, 0 failed$/\1/p' build/windows.tests.log)
passed=$((passed + ${count:-0}))
echo "all suites passed; $passed tests in three builds, every fuzz target and the Windows leg"
echo "$passed passed, 0 failed"
