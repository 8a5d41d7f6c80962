#!/usr/bin/env bash
# The whole test suite (unit and end-to-end) on an AddressSanitizer +
# UndefinedBehaviorSanitizer build in its own directory:
#   scripts/sanitize.sh [ctest arguments...]
# With VN_SANITIZER=thread: a ThreadSanitizer build instead, running the tests
# that use threads (debug monitor, loader, vnlite sessions); it runs without
# address randomisation (setarch -R), without which TSan cannot map its shadow
# memory on this kernel.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${VN_JOBS:-$(nproc)}
# GCC's -Wstringop-overflow misfires on sanitizer-instrumented std::vector code;
# it stays a warning there and an error everywhere else.
flags="-Wno-error=stringop-overflow"
if [ "${VN_SANITIZER:-address}" = thread ]; then
  build_dir=${VN_BUILD_DIR:-build-tsan}
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVN_TSAN=ON -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  programs=(client_tests loader_tests server_tests ntls_tests)
  # The build runs the test programs to list their tests, so it needs -R too.
  setarch "$(uname -m)" -R cmake --build "$build_dir" -j "$jobs" --target "${programs[@]}"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  for p in "${programs[@]}"; do
    echo "== $p (ThreadSanitizer)"
    setarch "$(uname -m)" -R "$build_dir/$p" --gtest_brief=1 "$@"
  done
else
  build_dir=${VN_BUILD_DIR:-build-san}
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVN_SANITIZE=ON -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
  cd "$build_dir"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --output-on-failure -j "$jobs" "$@"
fi
