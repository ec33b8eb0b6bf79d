#!/usr/bin/env bash
# check_reproducible.sh DSC OUT_DIR: builds the source package DSC twice with
# reprotest, Debian's own check, the second build varied in every way that
# reprotest knows, and fails when the .deb files differ; reprotest's work
# and diffoscope's account of any difference stay in OUT_DIR.
#
# One variation is left out: the build user (user_group), which needs a
# second user and sudo, and the suite adds no user to the system. The clock
# is always moved, 400 days on: reprotest alone leaves it as it is half the
# time.
#
# OUT_DIR must be new, empty or made by this script before, which it then
# empties; it may be neither /, the home folder, the sources, the folder of
# DSC nor a folder holding any of them (output_folder.sh).
set -euo pipefail
usage="usage: $0 DSC OUT_DIR"
(($# == 2)) || { echo "$usage" >&2; exit 2; }
[[ -n $1 ]] || { echo "$usage: DSC is empty" >&2; exit 2; }
dsc=$(realpath -- "$1")
# shellcheck source=cmake/output_folder.sh
source "$(dirname "${BASH_SOURCE[0]}")/output_folder.sh"
take_output_folder check_reproducible.sh "$2" "$(dirname "$dsc")" "$(dirname "${BASH_SOURCE[0]}")/.."
variations=-user_group,time.faketimes=+400days
# The host and domain names are varied in a UTS namespace, which reprotest
# makes inside a user namespace of its own, or else through sudo: no user
# namespace can be made in a chroot (CI's brand-new systems are chroots).
if unshare -r --uts true 2>/dev/null; then
  :
elif [[ $(id -u) -eq 0 ]] && command -v sudo >/dev/null; then
  variations+=,domain_host.use_sudo=1
else
  echo "check_reproducible: the host name is not varied: no user namespace may be made here, and no sudo" >&2
  variations+=,-domain_host
fi
# reprotest's testbed answers with its scratch folder's path unquoted, so
# the folder is a private one under /tmp, whose path holds no space. reprotest
# runs as a process group of its own, which the end of this script ends,
# so that a testbed that outlives a failed reprotest goes too, and with it
# the output it holds open; so does the disorderfs mount that an
# interrupted build leaves in the scratch folder (its daemon ends with it).
group=""
scratch=$(mktemp -d /tmp/check-reproducible.XXXXXX)
clean_up() {
  [[ -z $group ]] || kill -- -"$group" 2>/dev/null || true
  local mount
  while read -r _ mount _; do
    if [[ $mount == "$scratch"/* ]]; then
      fusermount -u -z "$mount" || true
    fi
  done </proc/self/mounts
  rm -rf -- "$scratch"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
set -m
TMPDIR=$scratch reprotest --verbosity 1 --store-dir "$out_dir/artifacts" --vary="$variations" "$dsc" &
group=$!
wait "$group"
