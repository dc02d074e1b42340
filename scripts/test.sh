#!/usr/bin/env bash
# Builds and runs every test: the release build and its install tree
# (programs, man pages, packages), the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# then each libFuzzer target for a bounded time (FUZZ_SECONDS, default 60).
# Missing packages are installed first. Build trees go to build/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --fuzz
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

passed=0
suite() {
  local name=$1 dir=build/$1
  shift
  echo "== $name: build"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  echo "== $name: tests"
  (cd "$dir" && ctest --output-on-failure -j"$jobs") | tee "$dir.tests.log"
  local count
  count=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$dir.tests.log")
  passed=$((passed + ${count:-0}))
}

suite release -DCMAKE_BUILD_TYPE=Release -DPACKTOOLS_TESTS=ON
echo "== install tree"
scripts/check-install.sh build/release
suite asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKTOOLS_SANITIZE=address,undefined -DPACKTOOLS_TESTS=ON
suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKTOOLS_SANITIZE=thread -DPACKTOOLS_TESTS=ON

echo "== fuzz: build"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPACKTOOLS_FUZZ=ON -DPACKTOOLS_TESTS=OFF -DPACKTOOLS_SANITIZE=address,undefined >/dev/null
cmake --build build/fuzz -j"$jobs" >build/fuzz.log 2>&1 || { cat build/fuzz.log; exit 1; }
for target in build/fuzz/fuzz/*_fuzzer; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  echo "== fuzz: $name for ${fuzz_seconds}s"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" "${seeds[@]}" \
    >"build/fuzz/$name.log" 2>&1 || { tail -n 60 "build/fuzz/$name.log"; exit 1; }
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "build/fuzz/$name.log" | tail -n 2
done
echo "all suites passed; $passed tests in three builds, and every fuzz target"
echo "$passed passed, 0 failed"
