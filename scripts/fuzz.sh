#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) and runs each for a
# bounded time: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# The committed seeds in fuzz/corpus/TARGET are copied into a working corpus
# under the build directory, which grows between runs. A finding (crash, leak,
# timeout, memory limit) is saved under BUILD/findings/TARGET and the script
# fails. Each target prints one figure line: executions, coverage, features,
# corpus size; with more than one target the lines are repeated as a table at
# the end, after any finding's report.
#
# VN_FUZZ_NICE=N runs the build and the targets under nice -n N (a shared
# machine); VN_FUZZ_BUILD_DIR and VN_JOBS choose the build directory and -j.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build_dir=${VN_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${VN_JOBS:-2}
niced=()
if [ -n "${VN_FUZZ_NICE:-}" ]; then niced=(nice -n "$VN_FUZZ_NICE"); fi

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -DVN_FUZZ=ON -DVN_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
# ntls_seed_maker (which records the TLCP flights among the seeds) is built too, so it keeps compiling.
"${niced[@]}" cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}" ntls_seed_maker >/dev/null

status=0
summary=()
for t in "${targets[@]}"; do
  corpus="$build_dir/corpus/$t"
  findings="$build_dir/findings/$t"
  mkdir -p "$corpus" "$findings"
  if [ -d "fuzz/corpus/$t" ]; then cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true; fi
  log="$build_dir/fuzz-$t.log"
  set +e
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "${niced[@]}" "$build_dir/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)
  cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  ft=$( (grep -o 'ft: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  units=$(find "$corpus" -type f | wc -l)
  line=$(printf '%-26s %3ss  executions %10s  coverage %6s  features %6s  corpus %5s  %s' \
    "$t" "$seconds" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$units" "$([ $rc -eq 0 ] && echo ok || echo "FINDING (rc $rc, see $log)")")
  echo "$line"
  summary+=("$line")
  if [ $rc -ne 0 ]; then
    status=1
    grep -m1 -A25 'ERROR\|runtime error\|deadly signal' "$log" || tail -30 "$log" || true
  fi
done
if [ ${#summary[@]} -gt 1 ]; then
  echo "---- fuzz summary ($seconds s per target)"
  printf '%s\n' "${summary[@]}"
fi
exit $status
