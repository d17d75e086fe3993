#!/usr/bin/env bash
# Installs the dependencies, then runs every test phase:
#   asan     everything built with clang, AddressSanitizer and
#            UndefinedBehaviorSanitizer, every test but the install checks and
#            the fuzz runs
#   install  that build installed into a temporary prefix, checked there, and
#            programs built and run against the installed tree alone
#   tsan     the tests marked for it, built with clang and run under ThreadSanitizer
#   fuzz     every libFuzzer target of that same clang build for a bounded time
# The asan, install and fuzz phases share one build, so the libraries are
# built twice, not three times; benchmarks are not built, as no phase runs them.
# Any sanitizer report fails its test. Every phase runs or fails the run: a
# missing target, a phase without tests or a failed test stops it with an error.
# The run ends with one line per phase (tests run, passed, failed, skipped;
# GoogleTest's skipped tests count as skipped) and a total line.
# Tests that need a network create their own network namespaces and need root;
# without it they skip and say why.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs="${JOBS:-$(nproc)}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

phase=""
summary=()

# One summary line from ctest's JUnit report: a test is passed when it ran
# and passed, skipped when its skip marker matched or it is disabled, and
# failed otherwise (a test that could not start counts as failed).
count_junit() {
  awk -v phase="$1" '
    /<testcase / {
      total++
      match($0, /status="[a-z]*"/)
      status = substr($0, RSTART + 8, RLENGTH - 9)
      if (status == "run") passed++
      else if (status == "fail") failed++
      else if (status == "disabled") skipped++
      else pending = 1
      next
    }
    pending {
      if ($0 ~ /<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/) skipped++
      else failed++
      pending = 0
    }
    END { printf "%-8s %6d %7d %7d %8d\n", phase, total, passed, failed, skipped }
  ' "$2"
}

# Runs the tests of the current phase in the build dir with ctest's own
# arguments; a phase with no test fails.
run_tests() {
  local dir="$1"
  shift
  local junit
  junit="$(realpath "$dir")/junit-$phase.xml"
  rm -f "$junit"
  local status=0
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --output-junit "$junit" "$@" || status=$?
  if [ -f "$junit" ]; then
    summary+=("$(count_junit "$phase" "$junit")")
  fi
  phase=""
  return "$status"
}

print_summary() {
  local status=$?
  if [ -n "$phase" ]; then
    summary+=("$(printf '%-8s failed before its tests ran' "$phase")")
  fi
  echo
  echo "Test summary"
  printf '%-8s %6s %7s %7s %8s\n' phase run passed failed skipped
  local line passed=0 failed=0 skipped=0
  for line in "${summary[@]}"; do
    echo "$line"
    read -r _ _ p f s <<< "$line"
    if [[ "$p" =~ ^[0-9]+$ ]]; then
      passed=$((passed + p))
      failed=$((failed + f))
      skipped=$((skipped + s))
    fi
  done
  echo "Total: $passed passed, $failed failed, $skipped skipped"
  if [ "$status" -ne 0 ]; then
    echo "The run failed (exit status $status)."
  fi
  exit "$status"
}
trap print_summary EXIT

# Configures a build folder for clang, linking with lld, which links the
# sanitized test programs in about a third of the time of GNU ld. CMake keeps
# the compiler that a folder was first configured with, so a folder that
# another compiler configured starts afresh.
configure_with_clang() {
  local dir="$1"
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld "$@"
}

# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer serves
# the asan, install and fuzz phases: libFuzzer needs clang, and the fuzz
# targets are linked with it in this build.
phase=asan
configure_with_clang build-test -DCMAKE_BUILD_TYPE=Debug \
  -DQUARN_SANITIZE=address,undefined -DQUARN_BUILD_FUZZ=ON -DQUARN_BUILD_BENCH=OFF
cmake --build build-test -j "$jobs"
run_tests build-test -LE '^(install|fuzz)$'

# Reuses the ASan build: its programs are built with the same sanitizers.
phase=install
run_tests build-test -L '^install$'

# clang as well: it builds these sources in about two thirds of GCC's time.
phase=tsan
configure_with_clang build-tsan -DCMAKE_BUILD_TYPE=Debug \
  -DQUARN_SANITIZE=thread -DQUARN_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target tsan_tests
run_tests build-tsan -L tsan

# Every parser of untrusted bytes has a libFuzzer target; each runs for a
# bounded time, from the clang build above (under ASan and UBSan). Building
# the target again costs nothing and fails when there is none.
phase=fuzz
cmake --build build-test -j "$jobs" --target fuzz_targets
run_tests build-test -L '^fuzz$'
