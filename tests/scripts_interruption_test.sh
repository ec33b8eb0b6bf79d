#!/usr/bin/env bash
# scripts_interruption_test.sh SOURCE_DIR SCRIPT SIGNAL TARGET: SCRIPT
# (test, soak or bench), sent SIGNAL (TERM, INT or HUP) while CTest, or the
# benchmark, runs, to its process group (TARGET "group", as a terminal's
# Ctrl+C or hang-up does) or to itself alone ("script"), ends within 5 s
# with the signal's status, its last lines saying "interrupted" and the
# counts so far and never "passed", and every process that it started is
# gone. It runs a copy of the scripts in a private scratch folder, on a
# stand-in project of a few quick tests and one that runs until it is
# stopped, and a stand-in benchmark that does the same; apt and sudo there
# are stand-ins that fail, so that nothing is installed.
set -euo pipefail
usage="usage: scripts_interruption_test.sh SOURCE_DIR test|soak|bench TERM|INT|HUP group|script"
source_dir=$(realpath -- "${1:?$usage}")
script=${2:?$usage} signal=${3:?$usage} target=${4:?$usage}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/scripts-interruption-test.XXXXXX")
pid=""
finish() {
  [[ -z $pid ]] || kill -KILL -- "-$pid" 2>/dev/null || true
  for file in "$scratch"/started/*.pid; do
    [[ -f $file ]] && kill -KILL "$(cat "$file")" 2>/dev/null || true
  done
  rm -rf -- "$scratch"
}
trap finish EXIT

checkout=$scratch/checkout
mkdir -p "$checkout/harness" "$scratch/stand-ins" "$scratch/started"
cp -r "$source_dir/scripts" "$checkout/"
# The table of desktops, but for the default one, whose packages the
# programs' set takes: no other desktop's packages are asked for.
grep '^openbox-picom ' "$source_dir/harness/desktop_packages.txt" >"$checkout/harness/desktop_packages.txt"
for program in apt apt-get sudo; do
  printf '#!/bin/sh\necho "stand-in %s: nothing is installed here" >&2\nexit 1\n' "$program" >"$scratch/stand-ins/$program"
  chmod +x "$scratch/stand-ins/$program"
done

# The stand-in project: its presets are those that the scripts use; its
# tests are desktop cases by name (as scripts/soak finds them), and the
# long one starts after the others, so that their ends come first.
cat >"$checkout/CMakePresets.json" <<'EOF'
{
  "version": 3,
  "configurePresets": [
    {"name": "ci", "binaryDir": "${sourceDir}/build"},
    {"name": "ci-sanitize", "binaryDir": "${sourceDir}/build/sanitize"},
    {"name": "programs", "binaryDir": "${sourceDir}/build/programs"}
  ],
  "buildPresets": [
    {"name": "ci", "configurePreset": "ci"},
    {"name": "ci-sanitize", "configurePreset": "ci-sanitize"},
    {"name": "programs", "configurePreset": "programs"}
  ],
  "testPresets": [
    {"name": "ci", "configurePreset": "ci"},
    {"name": "ci-sanitize", "configurePreset": "ci-sanitize"}
  ]
}
EOF
cat >"$checkout/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.19)
project(stand-in NONE)
enable_testing()
add_test(NAME OnDesktop.Passes/Openbox COMMAND true)
add_test(NAME OnDesktop.Fails/Openbox COMMAND false)
add_test(NAME OnDesktop.Skips/Openbox COMMAND sh -c "exit 77")
set_tests_properties(OnDesktop.Skips/Openbox PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME OnDesktop.Runs/Openbox
         COMMAND sh -c "sleep 300 & echo \\\$\\\$ >'$scratch/started/test.pid'; echo \\\$! >'$scratch/started/sleep.pid'; wait")
set_tests_properties(OnDesktop.Runs/Openbox PROPERTIES DEPENDS "OnDesktop.Passes/Openbox;OnDesktop.Fails/Openbox;OnDesktop.Skips/Openbox")
file(WRITE \${CMAKE_BINARY_DIR}/bench/bench
     "#!/bin/sh\necho '==> the first measure' >&2\nsleep 300 & echo \$\$ >'$scratch/started/test.pid'; echo \$! >'$scratch/started/sleep.pid'; wait\n")
file(CHMOD \${CMAKE_BINARY_DIR}/bench/bench PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
EOF

case $script in
  # The counts: the three quick tests', and the long one's, where CTest
  # saw its end before its own (the same signal ends both).
  test) command=("$checkout/scripts/test") expected_counts="so far: (1 succeeded, 2|2 succeeded, 1|1 succeeded, 1) failed, 1 skipped" ;;
  soak) command=("$checkout/scripts/soak" 1) expected_counts="so far (1 succeeded, 2|2 succeeded, 1|1 succeeded, 1) failed, 1 skipped" ;;
  bench) command=("$checkout/scripts/bench") expected_counts="in step 1 of the benchmark \(the first measure\)" ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
case $signal in
  INT) number=2 ;;
  TERM) number=15 ;;
  HUP) number=1 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
[[ $target == group || $target == script ]] || { echo "$usage" >&2; exit 2; }

# Job control: the script runs in a process group of its own, which takes
# SIGINT as a foreground command does; with the signals' default actions,
# where this test was started with one ignored (as a background job is),
# for a shell cannot trap a signal that was ignored when it started.
set -m
env --default-signal=INT,TERM,HUP PATH="$scratch/stand-ins:$PATH" "${command[@]}" >"$scratch/output" 2>&1 </dev/null &
pid=$!
set +m

# Until the long test (or the benchmark's measure) runs.
deadline=$((SECONDS + 120))
until [[ -s $scratch/started/sleep.pid ]]; do
  if ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= deadline)); then
    echo "FAILED: the long test never started; the output:"
    cat "$scratch/output"
    exit 1
  fi
  sleep 0.1
done
sleep 0.2  # the pid files' writer is between its two lines

if [[ $target == group ]]; then kill -"$signal" -- "-$pid"; else kill -"$signal" "$pid"; fi
sent=$SECONDS
status=""
while ((SECONDS - sent < 6)); do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    break
  fi
  sleep 0.1
done
ended=$((SECONDS - sent))
echo "the output:"
cat "$scratch/output"
echo
failures=()
if [[ -z $status ]]; then
  failures+=("it was still running 6 s after SIG$signal")
else
  pid=""
  ((ended <= 5)) || failures+=("it took $ended s to end")
  ((status == 128 + number)) || failures+=("its status is $status, not $((128 + number))")
fi
last=$(grep -v '^$' "$scratch/output" | tail -n 3)
grep -q interrupted <<<"$last" || failures+=("its last lines do not say interrupted")
! grep -q passed <<<"$last" || failures+=("its last lines say passed")
grep -qE "$expected_counts" <<<"$last" || failures+=("its last lines do not say /$expected_counts/")
[[ $script == bench ]] || grep -qF 'failed: OnDesktop.Fails/Openbox' "$scratch/output" ||
  failures+=("it does not name the failed test")
# The processes that the long test started, gone (a zombie is ended).
for file in "$scratch"/started/*.pid; do
  started=$(cat "$file")
  deadline=$((SECONDS + 2))
  while [[ -e /proc/$started && $(sed 's/.*) //; s/ .*//' "/proc/$started/stat" 2>/dev/null) != Z ]]; do
    if ((SECONDS >= deadline)); then
      failures+=("process $started ($(basename "$file" .pid)) still runs")
      break
    fi
    sleep 0.1
  done
done
if ((${#failures[@]} > 0)); then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "scripts/$script ended $ended s after SIG$signal to its $target, status $status, saying it was interrupted"
