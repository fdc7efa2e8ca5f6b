#!/bin/sh
# The suite under ThreadSanitizer: every test of BUILD (a tree configured with -DSTOWIT_TSAN=ON)
# but those labelled notsan, then stowit run on the demo's board, where the unpack ahead, the
# deflating threads, the sync helper and the space releaser all run. A report stops the program
# that made it and goes to a log file of its own, so that one from a program a test started,
# whose output the test may not show or may not check, still fails this run.
#   tests/tsan/run.sh BUILD [JOBS]
set -eu
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
source=$(cd "$(dirname "$0")/../.." && pwd)
reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
# Open to all, as /tmp is: some tests run a child under another user.
chmod 1777 "$reports"
# Options given from outside come last, so they win.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 log_path=$reports/report suppressions=$source/tests/tsan/suppressions.txt ${TSAN_OPTIONS:-}"
export TSAN_OPTIONS

failed=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE notsan || failed=1

board=$(mktemp -d "${TMPDIR:-/tmp}/stowit-tsan.XXXXXX")
trap 'rm -rf "$board"' EXIT INT TERM
echo "== the demo's board, run by stowit under ThreadSanitizer"
if ! "$source/tools/demo.sh" "$build/bin" "$board/board" > "$board/demo.log" 2>&1; then
  cat "$board/demo.log"
  echo "the demo's run failed under ThreadSanitizer"
  failed=1
fi

for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "== ThreadSanitizer: $report"
  cat "$report"
  failed=1
done
[ "$failed" -eq 0 ] && echo "ThreadSanitizer reported nothing"
exit "$failed"
