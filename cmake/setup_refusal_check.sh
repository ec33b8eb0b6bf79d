#!/usr/bin/env bash
# setup_refusal_check.sh SOURCE_DIR CASE: scripts/setup, run by a
# user who cannot install a missing package, stops at once with one line
# that says what to do, and status 2. CASE is "no-sudo" (no sudo on PATH) or
# "sudo-needs-password" (a sudo that needs a password, and no terminal to
# ask it on). The user is nobody; the missing package is one that no
# release has, so nothing is installed whatever happens. A private folder
# of its own, removed at the end, holds the PATH without sudo.
set -euo pipefail
source_dir=$1 case=$2
if (($(id -u) != 0)); then
  echo "skipped: the check runs scripts/setup as another user, which needs root"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/setup-refusal.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
chmod 755 "$scratch"  # nobody runs the programs through it

# A PATH with every program of the system's but sudo.
mkdir "$scratch/bin"
programs=()
for program in /usr/bin/* /usr/sbin/*; do
  [[ ${program##*/} == sudo ]] || programs+=("$program")
done
ln -sf "${programs[@]}" "$scratch/bin/"
case $case in
  no-sudo) path=$scratch/bin expected="there is no sudo" ;;
  sudo-needs-password) path=$scratch/bin:/usr/bin expected="sudo needs a password, and there is no terminal" ;;
  *) echo "setup_refusal_check: unknown case $case" >&2; exit 2 ;;
esac

# setsid: a session of its own, without the terminal that ctest may have.
status=0
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH="$path" HOME=/nonexistent \
  setsid -w bash -c 'source "$1/scripts/setup" && install_missing glwindow-transparent-absent-package' \
  check "$source_dir" >"$scratch/out" 2>"$scratch/err" || status=$?
echo "status $status; standard output:"
cat "$scratch/out"
echo "standard error:"
cat "$scratch/err"
((status == 2)) || { echo "FAILED: the status is not 2"; exit 1; }
[[ ! -s $scratch/out ]] || { echo "FAILED: it wrote on standard output"; exit 1; }
(($(wc -l <"$scratch/err") == 1)) || { echo "FAILED: standard error is not one line"; exit 1; }
for part in "1 package to install needs root" "$expected" "have root run" "scripts/setup --list" "then run this again"; do
  grep -qF "$part" "$scratch/err" || { echo "FAILED: the line does not say \"$part\""; exit 1; }
done
