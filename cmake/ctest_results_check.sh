#!/usr/bin/env bash
# ctest_results_check.sh SOURCE_DIR: scripts/ctest-results, which
# scripts/test and scripts/soak read their CTest runs with, reads a real
# CTest run right: a project whose tests pass, fail, skip by status, skip
# with GoogleTest's message, and pass once and then skip, run three times
# over as scripts/soak runs its cases, in a private folder of its own that
# it removes at the end.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ctest-results-check.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
mkdir "$scratch/project"
cat >"$scratch/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.19)  # test names with spaces and #, as GoogleTest's have
project(results NONE)
enable_testing()
add_test(NAME Passes COMMAND true)
add_test(NAME Fails COMMAND sh -c "echo it went wrong; exit 1")
add_test(NAME SkipsByStatus COMMAND sh -c "echo some output; echo 'skipped: no such tool'; exit 77")
set_tests_properties(SkipsByStatus PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME "Case.SkipsWithAMessage/Param  # GetParam() = Param"
         COMMAND printf "[ RUN      ] Case.SkipsWithAMessage/Param\\\\nfile.cpp:12: Skipped\\\\nno close\\\\nof its own\\\\n[  SKIPPED ] Case.SkipsWithAMessage/Param (1 ms)\\\\n")
add_test(NAME Case.PassesThenSkips
         COMMAND sh -c "if [ -e '$scratch/passed' ]; then printf 'file.cpp:3: Skipped\\\\nnever shown\\\\n[  SKIPPED ] x\\\\n'; else touch '$scratch/passed'; fi")
set_tests_properties("Case.SkipsWithAMessage/Param  # GetParam() = Param" Case.PassesThenSkips
                     PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
EOF
cmake -S "$scratch/project" -B "$scratch/build" >/dev/null
ctest --test-dir "$scratch/build" --repeat until-fail:3 >"$scratch/output" 2>&1 || true

source "$source_dir/scripts/ctest-results"
report_pass "a pass" "$scratch/output" "$scratch/build" >"$scratch/report"
echo "totals: $passed_total passed, $failed_total failed, $skipped_total skipped" >>"$scratch/report"
ctest_skips "$scratch/output" "$scratch/build" | cut -f1,2 >>"$scratch/report"
cat >"$scratch/expected" <<'EOF'
a pass: 80% tests passed, 1 tests failed out of 5
  failed: Fails (Failed)
  skipped: SkipsByStatus: skipped: no such tool
  skipped: Case.SkipsWithAMessage/Param: no close of its own
  skipped: Case.PassesThenSkips: never shown
totals: 1 passed, 1 failed, 3 skipped
0	SkipsByStatus
0	Case.SkipsWithAMessage/Param
1	Case.PassesThenSkips
EOF
if ! diff -u "$scratch/expected" "$scratch/report"; then
  echo "FAILED: the report is not the expected one; what CTest printed:"
  cat "$scratch/output"
  exit 1
fi
