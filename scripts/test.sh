#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; the tests marked for it run
# again under ThreadSanitizer. Any sanitizer report fails the run.
# Tests that need a network create their own network namespaces and need root;
# without it they skip and say why.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs="${JOBS:-$(nproc)}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUARN_SANITIZE=address,undefined -DQUARN_BUILD_BENCH=ON
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUARN_SANITIZE=thread -DQUARN_BUILD_BENCH=OFF
if cmake --build build-tsan --target help | grep -q '^tsan_tests:'; then
  cmake --build build-tsan -j "$jobs" --target tsan_tests
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan
fi

# Every parser of untrusted bytes has a libFuzzer target; each runs for a
# bounded time (built with clang, under ASan and UBSan).
if ls tests/fuzz/*.cmake >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARN_SANITIZE=address,undefined -DQUARN_BUILD_FUZZ=ON -DQUARN_BUILD_BENCH=OFF
  cmake --build build-fuzz -j "$jobs" --target fuzz_targets
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
fi
