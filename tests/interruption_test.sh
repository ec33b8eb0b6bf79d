#!/usr/bin/env bash
# interruption_test.sh WHAT SOURCE_DIR ON_DESKTOP DESKTOP_TEST: an
# interrupted run leaves nothing. WHAT is the run: "on-desktop" (on-desktop
# openbox glwindow), "run-glwindow" and "run-transparent-kwin" (scripts/run,
# without DISPLAY, from a checkout in a private folder whose set-up installs
# and builds nothing), or "test-case" (a desktop case of the suite's). It is
# sent SIGINT, SIGTERM and SIGHUP, each at three moments: at once, once its
# desktop's first process runs, and once the program runs. Then it must end,
# as the signal ends a program, leaving no process of its own, no process
# whose environment names its desktop's home, neither that home nor its
# display's lock file and socket file (or those are another server's now).
# Last it is killed (SIGKILL) once the program runs, and the next run must
# remove what that one left, and nothing else: homes planted beside it, one
# whose owner still runs, one without the harness's record, and one that is
# not private, stay. It lists /tmp, /tmp/.X11-unix and the run's processes
# before and after.
set -euo pipefail
trap 'echo "FAILED: the check itself stopped at line $LINENO: $BASH_COMMAND"' ERR
# Job control: a run started in the background gets SIGINT as from a
# terminal, instead of ignoring it.
set -m
what=$1 source_dir=$2 on_desktop=$3 desktop_test=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/interruption-test.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
unset DISPLAY
deadline_seconds=120
# The runs' private folders, and what a killed run leaves, are made here,
# and the runs look for what killed runs left here alone.
export TMPDIR=$scratch/tmp
mkdir -m 0700 "$TMPDIR"

# A checkout for scripts/run, with a set-up that installs and builds nothing.
checkout=$scratch/checkout
mkdir -p "$checkout/scripts" "$checkout/harness" "$checkout/build/programs/tools/on-desktop"
cp -p "$source_dir"/scripts/{run,packages,common} "$checkout/scripts/"
cp -p "$source_dir/harness/desktop_packages.txt" "$checkout/harness/"
printf '#!/bin/sh\n# set-up: nothing to install or build here\n' >"$checkout/scripts/setup"
chmod +x "$checkout/scripts/setup"
ln -s "$on_desktop" "$checkout/build/programs/tools/on-desktop/on-desktop"

case $what in
  on-desktop) command=("$on_desktop" openbox glwindow "$scratch/picture.png") program=glwindow ;;
  run-glwindow) command=("$checkout/scripts/run" glwindow) program=glwindow ;;
  run-transparent-kwin) command=("$checkout/scripts/run" transparent kwin) program=transparent ;;
  test-case) command=("$desktop_test" --gtest_filter=GlwindowOnDesktop.DrawsTimesAndQuits/Openbox) program=glwindow ;;
  *) echo "interruption_test: no run named $what" >&2; exit 2 ;;
esac

# The descendants of a process, "PID STARTTIME NAME" a line.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    local stat fields
    stat=$(cat "/proc/$child/stat" 2>/dev/null) || continue
    read -r -a fields <<<"${stat##*) }"
    echo "$child ${fields[19]} $(cat "/proc/$child/comm" 2>/dev/null)"
    descendants "$child"
  done
}
# A variable of a process's environment.
variable_of() {
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | sed -n "s/^$2=//p" | head -n 1
  true
}
# Whether a process still runs with the start time it had.
runs() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r -a fields <<<"${stat##*) }"
  [[ ${fields[19]} == "$2" && ${fields[0]} != Z ]]
}
tmp_listing() {
  { ls -A /tmp; echo "-- /tmp/.X11-unix:"; ls -A /tmp/.X11-unix 2>/dev/null; } | sort
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# One run, interrupted by a signal at a moment: "start", "desktop" (a
# process with a desktop home runs under it) or "program".
interrupt() {
  local signal=$1 moment=$2 pid seen_file=$scratch/seen homes=() displays=() line status=0 display
  : >"$seen_file"
  local before
  before=$(tmp_listing)
  echo "==> SIG$signal at the moment '$moment' of: ${command[*]}"
  "${command[@]}" >"$scratch/out" 2>&1 &
  pid=$!
  local end=$((SECONDS + deadline_seconds)) reached=""
  while [[ -d /proc/$pid ]] && ((SECONDS < end)); do
    local now
    now=$(descendants "$pid" || true)
    [[ -z $now ]] || echo "$now" >>"$seen_file"
    case $moment in
      start) reached=yes ;;
      desktop)
        while read -r line; do
          [[ -z $line || $(variable_of "${line%% *}" HOME) != */desktop-home-* ]] || reached=yes
        done <<<"$now" ;;
      program) ! grep -q " $program\$" <<<"$now" || reached=yes ;;
    esac
    [[ -z $reached ]] || break
    sleep 0.01
  done
  # What the run had started, as seen: its homes and displays.
  while read -r line; do
    local home display
    home=$(variable_of "${line%% *}" HOME)
    display=$(variable_of "${line%% *}" DISPLAY)
    [[ $home != */desktop-home-* ]] || homes+=("$home")
    [[ ! $display =~ ^:[0-9]+$ ]] || displays+=("$display")
  done < <(descendants "$pid")
  # Their socket files, by inode and time of change: a file there later with
  # another is another server's (a file system may give a new file the
  # inode number of one removed).
  local -A inodes=()
  for display in "${displays[@]}"; do
    inodes[$display]=$(stat -c '%i %z' "/tmp/.X11-unix/X${display#:}" 2>/dev/null || true)
  done
  if [[ -z $reached ]]; then
    echo "(the run ended before the moment '$moment', or it did not come in ${deadline_seconds} s)"
  fi
  # To its process group, as a terminal sends SIGINT: bash, where it runs
  # scripts/run, passes by a SIGINT that its child did not get.
  kill -s "$signal" -- "-$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  echo "it ended with status $status; it wrote:"
  sed 's/^/  /' "$scratch/out"
  if [[ -n $reached ]] && ((status != 128 + $(kill -l "$signal"))) && ((status != 0)); then
    fail "SIG$signal at '$moment': status $status"
  fi
  echo "its processes, as seen while it ran:"
  sort -u "$seen_file" | sed 's/^/  /'
  if [[ $signal == KILL ]]; then
    # Checked once the next run is done.
    cp "$seen_file" "$scratch/killed-seen"
    killed_pid=$pid
    killed_homes=("${homes[@]}") killed_displays=("${displays[@]}")
    for display in "${displays[@]}"; do killed_inodes[$display]=${inodes[$display]}; done
    return 0
  fi
  left_by "SIG$signal at '$moment'" "$pid" "$seen_file" homes displays inodes
  echo "in /tmp and /tmp/.X11-unix, come and gone (other runs of the machine's included):"
  diff <(echo "$before") <(tmp_listing) | sed -n 's/^[<>]/ &/p' || true
}

# left_by WHEN PID SEEN_FILE HOMES DISPLAYS INODES: fails for what of a run
# is left: its processes (in SEEN_FILE), any process with one of its homes
# as HOME, the homes, the displays' lock files of its own processes and
# their socket files of the inodes seen, where no server holds the display.
left_by() {
  local when=$1 pid=$2 seen_file=$3 home display process
  local -n run_homes=$4 run_displays=$5 run_inodes=$6
  while read -r child start name; do
    ! runs "$child" "$start" || fail "$when: $name ($child) still runs"
  done < <(sort -u "$seen_file")
  for home in $(printf '%s\n' "${run_homes[@]}" | sort -u); do
    [[ ! -e $home ]] || fail "$when: $home is still there"
    for process in /proc/[0-9]*; do
      ! grep -qzxF "HOME=$home" "$process/environ" 2>/dev/null ||
        fail "$when: process ${process#/proc/} still has the home $home"
    done
  done
  for display in $(printf '%s\n' "${run_displays[@]}" | sort -u); do
    local number=${display#:} owner
    owner=$(cat "/tmp/.X$number-lock" 2>/dev/null | tr -d ' ' || true)
    if [[ -n $owner ]] && { grep -q "^$owner " "$seen_file" || ((owner == pid)); }; then
      fail "$when: /tmp/.X$number-lock, of the run's own $owner, is still there"
    fi
    if [[ -S /tmp/.X11-unix/X$number && $(stat -c '%i %z' "/tmp/.X11-unix/X$number") == "${run_inodes[$display]:-}" ]] &&
      ! grep -q " @/tmp/.X11-unix/X$number\$" /proc/net/unix; then
      fail "$when: /tmp/.X11-unix/X$number is still there, and no server holds $display:" \
        "$(stat -c '%i %y' "/tmp/.X11-unix/X$number")"
    fi
  done
}

for signal in INT TERM HUP; do
  for moment in start desktop program; do
    interrupt "$signal" "$moment"
  done
done
# shellcheck disable=SC2034 # read by left_by, through its name
killed_homes=() killed_displays=() killed_pid=0
# shellcheck disable=SC2034
declare -A killed_inodes=()
interrupt KILL program
# Homes beside the killed run's that the next run leaves: one whose owner
# (this script) still runs, one without the harness's record, one open to others.
planted=("$TMPDIR/desktop-home-owner-runs" "$TMPDIR/desktop-home-no-record" "$TMPDIR/desktop-home-not-private")
mkdir -m 0700 "${planted[@]}"
chmod 0755 "$TMPDIR/desktop-home-not-private"
read -r -a stat_fields <<<"$(sed 's/.*) //' /proc/$$/stat)"
space=$(readlink /proc/self/ns/pid)
echo "run $$ ${stat_fields[19]} $space" >"$TMPDIR/desktop-home-owner-runs/.harness-run"
echo "run 999999999 1 $space" >"$TMPDIR/desktop-home-not-private/.harness-run"
echo "killed; in its TMPDIR:"
ls -la "$TMPDIR" | sed 's/^/  /'
# And the next run works, and removes what the killed one left.
echo "==> once more, uninterrupted"
"${command[@]}" >"$scratch/out" 2>&1 || { fail "the next run failed:"; cat "$scratch/out"; }
left_by "after SIGKILL and the next run" "$killed_pid" "$scratch/killed-seen" killed_homes killed_displays killed_inodes
for home in "${planted[@]}"; do
  [[ -d $home ]] || fail "the next run removed $home, which the killed run did not leave"
done
echo "after the next run, in its TMPDIR:"
ls -la "$TMPDIR" | sed 's/^/  /'
((failures == 0)) || { echo "FAILED: $failures"; exit 1; }
echo passed
