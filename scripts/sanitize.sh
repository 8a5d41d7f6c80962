#!/usr/bin/env bash
# Sanitizer runs, each in its own build directory:
#
#   scripts/sanitize.sh [ctest arguments...]
#     AddressSanitizer + UndefinedBehaviorSanitizer (clang-14, build-san): the
#     whole test suite, end-to-end tests included.
#   VN_SANITIZER=thread scripts/sanitize.sh [ctest arguments...]
#     ThreadSanitizer (GCC, build-tsan): every GoogleTest program, and the
#     end-to-end tests of the parts that run threads: the debug monitor, the
#     loader's reply thread and vnlite's sessions.
#
# The end-to-end tests run the sanitizer-built vnconsole and vnlite; their
# reports go to files that cmake/sanitizer_guard.sh checks, so a report from
# either program fails the test even when the test never reads its output.
#
# Why clang for ASan+UBSan: GCC links UBSan as a runtime of its own beside
# ASan's, and that runtime's reports ignore log_path (they always go to
# stderr), where the end-to-end tests cannot be relied on to see them.
#
# VN_BUILD_DIR and VN_JOBS choose the build directory and -j.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${VN_JOBS:-$(nproc)}
start=$(date +%s)
if [ "${VN_SANITIZER:-address}" = thread ]; then
  build_dir=${VN_BUILD_DIR:-build-tsan}
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVN_TSAN=ON >/dev/null
  cmake --build "$build_dir" -j "$jobs"
  cd "$build_dir"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  echo "== ThreadSanitizer: GoogleTest programs"
  ctest --output-on-failure -j "$jobs" -E '^e2e\.' "$@"
  echo "== ThreadSanitizer: end-to-end tests of the threaded parts"
  # The soak's sessions run concurrently from its first seconds; a shorter
  # run keeps the same mix.
  VN_SOAK_SECONDS=${VN_SOAK_SECONDS:-20} ctest --output-on-failure -j "$jobs" \
    -R '^e2e\.test_(debug_monitor|loader|load_soak|vnlite|fault_injection)$' "$@"
  label=ThreadSanitizer
else
  build_dir=${VN_BUILD_DIR:-build-san}
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVN_SANITIZE=ON >/dev/null
  cmake --build "$build_dir" -j "$jobs"
  cd "$build_dir"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --output-on-failure -j "$jobs" "$@"
  label="AddressSanitizer+UndefinedBehaviorSanitizer"
fi
echo "$label run: $(( $(date +%s) - start )) s"
