#!/usr/bin/env bash
# Runs one end-to-end test of a sanitizer build. The programs it starts
# (vnconsole, vnlite) write any sanitizer report to a directory of this run
# instead of their stderr, which the test may read or discard; a report from
# any of them fails the test, whatever the test itself concluded.
#   sanitizer_guard.sh COMMAND [ARGS...]
set -uo pipefail
reports=$(mktemp -d "${TMPDIR:-/tmp}/vn-sanitizer.XXXXXX")
trap 'rm -rf "$reports"' EXIT
for var in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  # log_path appends the process id, so every program keeps its own file.
  export "$var=${!var:+${!var}:}log_path=$reports/${var%%_*}"
done
"$@"
status=$?
shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do
    echo "==== sanitizer report $(basename "$f")"
    cat "$f"
  done
  echo "FAILED: ${#found[@]} sanitizer report(s) from the programs this test ran"
  exit 1
fi
exit $status
