#!/usr/bin/env bash
# setup_build_link_check.sh SOURCE_DIR: where build/ is a symbolic link to a
# folder of someone's files, scripts/setup refuses with one line, status 2,
# and leaves that folder as it was; nothing in or beside it is run. It runs
# on a copy of the scripts in a private folder of its own, removed at the
# end, with apt-get, sudo, dpkg-deb and cmake stubbed out on PATH, so that
# the check installs and builds nothing whatever set-up does.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/setup-build-link.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT

mkdir -p "$scratch/checkout/harness" "$scratch/checkout/scripts" "$scratch/stubs" "$scratch/elsewhere/files/openssh-server.part" \
  "$scratch/elsewhere/scripts"
cp -p "$source_dir"/scripts/{setup,packages,common,apt-get-waiting} "$scratch/checkout/scripts/"
cp -p "$source_dir/harness/desktop_packages.txt" "$scratch/checkout/harness/"
# The folder that build/ points to, with files of its owner's, and a helper
# where a path relative to build/openssh-server.part would find one.
echo "kept" >"$scratch/elsewhere/files/openssh-server.part/keep.txt"
echo "the owner's log" >"$scratch/elsewhere/files/apt.log"
ln -s "$scratch/elsewhere/files" "$scratch/checkout/build"
for helper in "$scratch/elsewhere/scripts/apt-get-waiting" \
  "$scratch/stubs/"{apt-get,apt-cache,sudo,dpkg-deb,cmake}; do
  printf '#!/bin/sh\necho "ran %s $*" >>"%s/ran"\nexit 1\n' "$helper" "$scratch" >"$helper"
  chmod +x "$helper"
done
before=$(cd "$scratch/elsewhere" && find . -printf '%p %s %T@\n' | sort; cat files/apt.log files/openssh-server.part/keep.txt 2>&1 || true)

status=0
PATH="$scratch/stubs:$PATH" "$scratch/checkout/scripts/setup" programs test ssh-x \
  >"$scratch/out" 2>"$scratch/err" || status=$?
echo "status $status; standard output:"
cat "$scratch/out"
echo "standard error:"
cat "$scratch/err"
after=$(cd "$scratch/elsewhere" && find . -printf '%p %s %T@\n' | sort; cat files/apt.log files/openssh-server.part/keep.txt 2>&1 || true)
[[ ! -e $scratch/ran ]] || { echo "FAILED: set-up ran:"; cat "$scratch/ran"; exit 1; }
[[ $before == "$after" ]] || { printf 'FAILED: the folder behind build/ changed; before:\n%s\nafter:\n%s\n' "$before" "$after"; exit 1; }
((status == 2)) || { echo "FAILED: the status is not 2"; exit 1; }
[[ ! -s $scratch/out ]] || { echo "FAILED: it wrote on standard output"; exit 1; }
(($(wc -l <"$scratch/err") == 1)) || { echo "FAILED: standard error is not one line"; exit 1; }
grep -qF "build is a symbolic link" "$scratch/err" || { echo "FAILED: the line does not say that build is a link"; exit 1; }
