#!/usr/bin/env bash
# soak_check.sh SOURCE_DIR SCENARIO: scripts/soak, run on a small CTest
# project of its own whose cases bear desktop cases' names, soaks the cases
# it should and judges their runs right. The project is a copy of the
# scripts beside it, and of the desktops' table, with a scripts/setup that
# installs nothing, in a private folder that is removed at the end.
# SCENARIO is one of:
#   DesktopNamesFindTheirCases: desktops named as scripts/run names them
#     find their cases, and those alone, each soaked N times;
#   NoNameSoaksEveryDesktopCase: with no desktop named, every desktop case
#     is soaked, and nothing else;
#   UnknownDesktopIsSaid: a name that no case bears ends it at once, with
#     status 2;
#   PassedThenSkippedFails: a case that passed and then skipped fails the
#     soak, listed as one whose outcome varies, with its passes;
#   KnownFaultListedApart: a case that passed and then met its desktop's
#     known fault is listed apart, without failing; one that met it, or
#     skipped otherwise, at its first run is listed as not soaked.
set -euo pipefail
source_dir=$1 scenario=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/soak-check.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
repo=$scratch/repo
mkdir "$repo"
cp -R "$source_dir/scripts" "$repo/scripts"
# The table of the desktops' packages, by which the soak knows their names.
mkdir "$repo/harness"
cp "$source_dir/harness/desktop_packages.txt" "$repo/harness/"
printf '#!/bin/sh\n# Installs nothing: the project needs nothing but CMake.\nexit 0\n' >"$repo/scripts/setup"
cat >"$repo/CMakePresets.json" <<'EOF'
{
  "version": 3,
  "configurePresets": [{"name": "ci", "binaryDir": "${sourceDir}/build"}],
  "testPresets": [{"name": "ci", "configurePreset": "ci"}]
}
EOF
# case.sh ID HOW [REASON]: records its run, then passes (pass), skips with
# GoogleTest's message (skip), or passes its first run and skips after it
# (pass-then-skip).
cat >"$repo/case.sh" <<EOF
#!/bin/sh
echo "\$1" >>'$scratch/runs'
skip() { printf '[ RUN      ] %s\\nfile.cpp:1: Skipped\\n%s\\n[  SKIPPED ] %s (1 ms)\\n' "\$1" "\$2" "\$1"; }
case \$2 in
  skip) skip "\$1" "\$3" ;;
  pass-then-skip) if [ -e '$scratch/passed-'"\$1" ]; then skip "\$1" "\$3"; else touch '$scratch/passed-'"\$1"; fi ;;
esac
EOF
chmod +x "$repo/case.sh"

# The project's cases: "ID HOW NAME-AS-GTEST_DISCOVER_TESTS-GIVES-IT", REASON
# after a tab where the case skips.
declare -A cases_of=(
  [DesktopNamesFindTheirCases]='op1 pass GlwindowOnDesktop.DrawsTimesAndQuits/OpenboxPicom  # GetParam() = OpenboxPicom
op2 pass DesktopClose.EndsTheProgram/OpenboxPicom_Glwindow  # GetParam() = OpenboxPicom_Glwindow
ob1 pass GlwindowOnDesktop.DrawsTimesAndQuits/Openbox  # GetParam() = Openbox
ob2 pass DesktopClose.EndsTheProgram/Openbox_Glwindow  # GetParam() = Openbox_Glwindow
kx1 pass TransparentOnDesktop.ShowsWhatLiesBeneathWhereComposited/KwinX11  # GetParam() = KwinX11
lk1 pass Lacking/GlwindowOnDesktop.DrawsTimesAndQuits/OpenboxWithoutGlx  # GetParam() = OpenboxWithoutGlx
dn1 pass DisplayNumber.IsFreeOnOpenboxPicom
hp1 pass Helpers.AreNoDesktopCase'
  [PassedThenSkippedFails]='ws1 pass-then-skip GlwindowOnDesktop.DrawsTimesAndQuits/Sway  # GetParam() = Sway	never shown
ws2 pass DesktopClose.EndsTheProgram/Sway_Glwindow  # GetParam() = Sway_Glwindow'
  [KnownFaultListedApart]="we1 pass-then-skip GlwindowOnDesktop.DrawsTimesAndQuits/Weston  # GetParam() = Weston	the desktop's known fault: never shown
we2 skip DesktopClose.EndsTheProgram/Weston_Glwindow  # GetParam() = Weston_Glwindow	the desktop's known fault: never shown
bx1 skip DesktopClose.EndsTheProgram/BareX_Glwindow  # GetParam() = BareX_Glwindow	a bare X server has no close"
)
# The same cases, soaked with no name and with a name that none bears.
cases_of[NoNameSoaksEveryDesktopCase]=${cases_of[DesktopNamesFindTheirCases]}
cases_of[UnknownDesktopIsSaid]=${cases_of[DesktopNamesFindTheirCases]}
# What the soak is asked, how it ends, how often each case ran, and where
# its summary lists each case ("SECTION: ENTRY", the section by its
# heading's words).
declare -A args_of=([DesktopNamesFindTheirCases]='3 openbox-picom kwin-x11' [NoNameSoaksEveryDesktopCase]='2'
                    [UnknownDesktopIsSaid]='3 no-such-desktop' [PassedThenSkippedFails]='3' [KnownFaultListedApart]='3')
declare -A status_of=([DesktopNamesFindTheirCases]=0 [NoNameSoaksEveryDesktopCase]=0 [UnknownDesktopIsSaid]=2
                      [PassedThenSkippedFails]=1 [KnownFaultListedApart]=0)
declare -A runs_of=(
  [NoNameSoaksEveryDesktopCase]='2 dn1
2 kx1
2 lk1
2 ob1
2 ob2
2 op1
2 op2'
  [UnknownDesktopIsSaid]=''
  [DesktopNamesFindTheirCases]='3 kx1
3 op1
3 op2'
  [PassedThenSkippedFails]='2 ws1
3 ws2'
  [KnownFaultListedApart]='1 bx1
2 we1
1 we2'
)
declare -A listed_of=(
  [DesktopNamesFindTheirCases]=''
  [NoNameSoaksEveryDesktopCase]=''
  [UnknownDesktopIsSaid]=''
  [PassedThenSkippedFails]='varies: GlwindowOnDesktop.DrawsTimesAndQuits/Sway: passed 1 times, and skipped: never shown'
  [KnownFaultListedApart]="not soaked: DesktopClose.EndsTheProgram/Weston_Glwindow: the desktop's known fault: never shown
not soaked: DesktopClose.EndsTheProgram/BareX_Glwindow: a bare X server has no close
known fault: GlwindowOnDesktop.DrawsTimesAndQuits/Weston: passed 1 times, then skipped: the desktop's known fault: never shown"
)
# What it must name in what it prints, where it ends at once.
declare -A names_of=([UnknownDesktopIsSaid]=no-such-desktop)
[[ -v cases_of[$scenario] ]] || { echo "soak_check.sh: no scenario '$scenario'" >&2; exit 2; }

{
  echo 'cmake_minimum_required(VERSION 3.19)'
  echo 'project(soaked NONE)'
  echo 'enable_testing()'
  while IFS=$'\t' read -r head reason; do
    read -r id how name <<<"$head"
    echo "add_test(NAME \"$name\" COMMAND \"$repo/case.sh\" $id $how \"$reason\")"
    echo "set_tests_properties(\"$name\" PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")"
  done <<<"${cases_of[$scenario]}"
} >"$repo/CMakeLists.txt"
cmake --preset ci -S "$repo" >/dev/null

status=0
read -ra args <<<"${args_of[$scenario]}"
"$repo/scripts/soak" "${args[@]}" >"$scratch/said" 2>&1 || status=$?
# The summary's entries, after CTest's output: each under the heading that
# precedes it.
awk '/^==> .*not soaked/ { section = "not soaked"; next }
     /^==> .*known for/ { section = "known fault"; next }
     /^==> .*varies/ { section = "varies"; next }
     /^==> / { section = ""; next }
     section != "" && /^  [^ ]/ { sub(/^  /, ""); print section ": " $0; next }
     !/^    / { section = "" }' "$scratch/said" >"$scratch/listed"
{
  echo "status $status"
  [[ -f $scratch/runs ]] && sort "$scratch/runs" | uniq -c | sed 's/^ *//'
  cat "$scratch/listed"
  [[ -v names_of[$scenario] ]] && grep -qF -- "${names_of[$scenario]}" "$scratch/said" && echo "names ${names_of[$scenario]}"
} >"$scratch/report"
{
  echo "status ${status_of[$scenario]}"
  [[ -z ${runs_of[$scenario]} ]] || echo "${runs_of[$scenario]}"
  [[ -z ${listed_of[$scenario]} ]] || echo "${listed_of[$scenario]}"
  [[ ! -v names_of[$scenario] ]] || echo "names ${names_of[$scenario]}"
} >"$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/report"; then
  echo "FAILED: scripts/soak ${args[*]} did not soak or judge its cases so; what it printed:"
  cat "$scratch/said"
  exit 1
fi
