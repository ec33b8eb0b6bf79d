#!/usr/bin/env bash
# scripts_usage_test.sh SOURCE_DIR: every script answers -h and --help with
# its usage and status 0, and a word it does not know, or one too many,
# with its usage, a line naming the word (and the nearest word it knows)
# and status 2; each within 5 s, and having started no apt, dpkg, sudo,
# cmake or ctest and changed no file. The scripts run from a copy of them
# in a private scratch folder, whose every file is compared before and
# after, with those programs on PATH as stand-ins that note that they were
# started and fail.
set -euo pipefail
source_dir=$(realpath -- "${1:?usage: scripts_usage_test.sh SOURCE_DIR}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/scripts-usage-test.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT

mkdir -p "$scratch/checkout/harness" "$scratch/stand-ins"
cp -r "$source_dir/scripts" "$scratch/checkout/"
cp "$source_dir/harness/desktop_packages.txt" "$scratch/checkout/harness/"
cp "$source_dir/CMakePresets.json" "$scratch/checkout/"
started=$scratch/started
for program in apt apt-get apt-cache dpkg sudo cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$program" "$started" >"$scratch/stand-ins/$program"
  chmod +x "$scratch/stand-ins/$program"
done
export PATH=$scratch/stand-ins:$PATH

contents() {
  (cd "$scratch/checkout" && find . -print0 | sort -z | xargs -0 stat -c '%n %s %Y %a')
}
contents >"$scratch/before"

# The cases: the script, its words (split at spaces), the status, and what
# the last line of its output says (an extended regular expression).
cases=(
  "run|--help|0|^  alone, it lists the desktops$"
  "run|-h|0|^  alone, it lists the desktops$"
  "run||0|^  xpra +"
  "run|glwindw|2|^scripts/run: 'glwindw' is .*; did you mean glwindow\?$"
  "run|glwindow opnbox|2|^scripts/run: 'opnbox' is .*; did you mean openbox\?$"
  "run|glwindow openbox extra-arg|2|^scripts/run: 'extra-arg' is one word too many"
  "run|transparent --help|0|^  alone, it lists the desktops$"
  "setup|--help|0|for an administrator to install$"
  "setup|-h|0|for an administrator to install$"
  "setup||2|^scripts/setup: no preset named; the presets: "
  "setup|prgrams|2|^scripts/setup: 'prgrams' is .*; did you mean programs\?$"
  "setup|programs tset|2|^scripts/setup: 'tset' is .*; did you mean test\?$"
  "setup|--list kwn|2|^scripts/setup: 'kwn' is .*; did you mean kwin\?$"
  "test|--help|0|UndefinedBehaviorSanitizer$"
  "test|-h|0|UndefinedBehaviorSanitizer$"
  "test|all|2|^scripts/test: 'all' is not a word that it takes"
  "bench|--help|0|preset's\)$"
  "bench|-h|0|preset's\)$"
  "bench|--quik|2|^scripts/bench: '--quik' is .*; did you mean --quick\?$"
  "soak|--help|0|named or all$"
  "soak|-h|0|named or all$"
  "soak|0|2|^scripts/soak: '0' is no number of runs"
  "soak|3 opnbox-picom|2|^scripts/soak: 'opnbox-picom' is .*; did you mean openbox-picom\?$"
  "screenshots|--help|0|docs/desktops.md$"
  "screenshots|-h|0|docs/desktops.md$"
  "screenshots|gnome-x1|2|^scripts/screenshots: 'gnome-x1' is .*; did you mean gnome-x11\?$"
  "ctest-results|--help|0|^usage: source scripts/ctest-results"
  "ctest-results|-h|0|^usage: source scripts/ctest-results"
  "ctest-results|report|2|^scripts/ctest-results: 'report' is not a word"
  "piuparts|--help|0|on a new system \(as root\)$"
  "piuparts|-h|0|on a new system \(as root\)$"
  "piuparts|now|2|^scripts/piuparts: 'now' is not a word that it takes"
  "apt-get-waiting|--help|0|APT_LOCK_TIMEOUT s\)$"
  "apt-get-waiting|-h|0|APT_LOCK_TIMEOUT s\)$"
  "apt-get-waiting||2|^scripts/apt-get-waiting: no apt-get command named$"
  "common|--help|0|^usage: source scripts/common"
  "common|x|2|^scripts/common: 'x' is not a word"
)

failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r name words expected_status expected_line <<<"$case"
  read -ra arguments <<<"$words"
  status=0
  timeout 5 "$scratch/checkout/scripts/$name" "${arguments[@]}" >"$scratch/out" 2>"$scratch/err" </dev/null ||
    status=$?
  # Help on standard output, a refusal on standard error.
  shown=$scratch/out
  ((expected_status == 0)) || shown=$scratch/err
  problems=()
  ((status == expected_status)) || problems+=("status $status, not $expected_status")
  grep -q '^usage: ' "$shown" || problems+=("no usage on $([[ $shown == *out ]] && echo standard output || echo standard error)")
  tail -n 1 "$shown" | grep -qE -- "$expected_line" || problems+=("its last line is not /$expected_line/")
  if ((expected_status == 0)) && [[ -s $scratch/err ]]; then problems+=("it wrote on standard error"); fi
  if [[ -s $started ]]; then problems+=("it started $(paste -sd ';' "$started")"); fi
  contents >"$scratch/after"
  if ! cmp -s "$scratch/before" "$scratch/after"; then
    problems+=("it changed files: $(diff "$scratch/before" "$scratch/after" | grep '^[<>]' | paste -sd ';')")
  fi
  if ((${#problems[@]} > 0)); then
    failures=$((failures + 1))
    echo "FAIL: scripts/$name $words: $(printf '%s; ' "${problems[@]}")"
    echo "  standard output:"; sed 's/^/    /' "$scratch/out"
    echo "  standard error:"; sed 's/^/    /' "$scratch/err"
  else
    echo "ok: scripts/$name $words (status $status)"
  fi
  rm -f "$started"
  contents >"$scratch/before"
done
if ((failures > 0)); then
  echo "FAILED: $failures of ${#cases[@]} cases"
  exit 1
fi
echo "all ${#cases[@]} cases hold"
