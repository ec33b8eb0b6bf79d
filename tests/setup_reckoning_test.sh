#!/usr/bin/env bash
# setup_reckoning_test.sh SOURCE_DIR: set-up's line before it installs says
# how many packages apt will install, dependencies included, as apt's own
# simulation counts them, and how much it fetches and takes on disk, in
# English ("1 package", "3 packages"). It asks apt about a small package
# that is not installed here and installs nothing; set-up's copy runs in a
# private scratch folder, so that its log is written there.
set -euo pipefail
source_dir=$(realpath -- "${1:?usage: setup_reckoning_test.sh SOURCE_DIR}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/setup-reckoning-test.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
mkdir -p "$scratch/checkout/harness"
cp -r "$source_dir/scripts" "$scratch/checkout/"
cp "$source_dir/harness/desktop_packages.txt" "$scratch/checkout/harness/"

# Small packages of Debian 12 and 13 alike, one with dependencies.
package=""
for candidate in cowsay hello sl; do
  if ! dpkg-query -W -f='${db:Status-Status}\n' "$candidate" 2>/dev/null | grep -qx installed &&
    apt-cache show --no-all-versions "$candidate" >/dev/null 2>&1; then
    package=$candidate
    break
  fi
done
if [[ -z $package ]]; then
  echo "skipped: apt knows none of cowsay, hello and sl that is not installed here (apt's lists not updated?)"
  exit 77
fi

line=$(bash -c 'source "$1/scripts/setup" && apt_reckoning "$2"' reckoning "$scratch/checkout" "$package")
echo "for $package: $line"
# apt's simulation: a line "Inst PACKAGE ..." for each that it installs or
# upgrades, and "Inst PACKAGE [OLD VERSION] ..." for an upgrade.
simulated=$(LC_ALL=C apt-get -s install --no-install-recommends "$package" | grep -c '^Inst [^ ]* (' || true)
failures=()
pattern='^apt will install ([0-9]+) (package|packages), dependencies included(, and upgrade [0-9]+)?: ([0-9.,]+ [kMG]?B of archives, )?[0-9.,]+ [kMG]?B (of them )?to fetch, [0-9.,]+ [kMG]?B more on disk$'
if [[ $line =~ $pattern ]]; then
  count=${BASH_REMATCH[1]} noun=${BASH_REMATCH[2]}
  ((count == simulated)) || failures+=("it says $count packages; apt's simulation installs $simulated")
  english=packages
  ((count != 1)) || english=package
  [[ $noun == "$english" ]] || failures+=("\"$count $noun\" is no English")
else
  failures+=("the line is not of the form /$pattern/")
fi
for count in 1 2; do
  said=$(bash -c 'source "$1/scripts/setup" && counted "$2" package' counted "$scratch/checkout" "$count")
  expected="$count package$( ((count == 1)) || echo s)"
  [[ $said == "$expected" ]] || failures+=("counted $count package says \"$said\", not \"$expected\"")
done
[[ -s $scratch/checkout/build/apt.log ]] || failures+=("apt's lines are not in set-up's log")
if ((${#failures[@]} > 0)); then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
