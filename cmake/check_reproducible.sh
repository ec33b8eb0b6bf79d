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
set -euo pipefail
dsc=$(realpath "$1")
out_dir=$(realpath -m "$2")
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
rm -rf "$out_dir"
mkdir -p "$out_dir/tmp"
TMPDIR=$out_dir/tmp exec reprotest --verbosity 1 --store-dir "$out_dir/artifacts" --vary="$variations" "$dsc"
