#!/usr/bin/env bash
# output_folder_test.sh SOURCE_DIR: the scripts that write into an output
# folder they are given (cmake/build_debian_package.sh, and
# cmake/check_reproducible.sh) refuse one that is, or holds, the sources or
# the home folder, one that holds files they did not make (a stamp copied
# into it too), a file, a symbolic link, an empty name and a folder that
# another run holds, and say why; they take a new or an empty folder, with
# HOME set, empty or unset, and empty one they made before, which stays the
# same folder. Every case runs on a copy of the scripts in a private scratch
# folder, with a home of its own there, so that a broken check can lose
# nothing but the copy.
set -euo pipefail
source_dir=$(realpath -- "${1:?usage: output_folder_test.sh SOURCE_DIR}")
scratch=$(mktemp -d /tmp/output-folder-test.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT

# The scratch folder: checkout/ (the scripts, the changelog and a file of
# the checkout's own), a file beside it, home/ with a file, and mine/, a
# user's folder with a file.
mkdir -p "$scratch"/{checkout/cmake,checkout/debian,home,mine}
cp "$source_dir"/cmake/{build_debian_package.sh,check_reproducible.sh,output_folder.sh,git_tree.sh,version.sh} \
  "$scratch/checkout/cmake/"
cp "$source_dir/debian/changelog" "$scratch/checkout/debian/"
echo checkout >"$scratch/checkout/keep"
echo dsc >"$scratch/checkout/package.dsc"
echo beside >"$scratch/beside"
echo home >"$scratch/home/keep"
echo mine >"$scratch/mine/keep"
mkdir "$scratch/linked"
ln -s linked "$scratch/link"
export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1
export GIT_CEILING_DIRECTORIES=$scratch  # the copy is a git checkout of its own, wherever /tmp is
cd "$scratch/checkout"
git init -q -b main
git add .
GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org \
  git commit -qm checkout

# Every file of the scratch folder, with its contents' checksum; but those
# under FOLDER, when one is given.
contents() {
  local skip=()
  [[ -z ${1:-} ]] || skip=(-path "./$1" -prune -o)
  (cd "$scratch" && find . "${skip[@]}" -type f -print0 | sort -z | xargs -0 sha256sum)
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run SCRIPT OUT: runs SCRIPT (its first argument the checkout, or its
# .dsc) on OUT; its status in `status`, its output in `output`.
run() {
  local first=.
  [[ $1 != check_reproducible.sh ]] || first=package.dsc
  status=0
  output=$("cmake/$1" "$first" "$2" 2>&1) || status=$?
}

# Refused: each script, each folder, and the reason it must give.
refused=(
  "..|it holds $scratch/checkout"
  ".|it is $scratch/checkout"
  "../mine|it holds files that SCRIPT did not make"
  "|the name is empty"
  "$HOME|it is $HOME"
  "$HOME/..|it holds $scratch/checkout"
  "keep|it is not a folder"
  "../link|it is a symbolic link (to linked): give the folder itself"
)
for script in build_debian_package.sh check_reproducible.sh; do
  for case in "${refused[@]}"; do
    out=${case%%|*}
    reason=${case#*|}
    reason=${reason//SCRIPT/$script}
    before=$(contents)
    run "$script" "$out"
    [[ $(contents) == "$before" ]] || fail "$script '$out' changed the scratch folder: $(diff <(echo "$before") <(contents))"
    ((status == 2)) || fail "$script '$out' exited with $status, not 2: $output"
    expected="$script: refusing the output folder '$out': $reason"
    [[ $output == *"$expected"* ]] || fail "$script '$out' did not say \"$expected\"; it said: $output"
  done
done

# Taken: a new folder (with HOME empty, and unset), an empty one, and one
# that the script made before, which it empties and keeps: the same folder.
# The package script then goes on to the tarball (and fails on the copy's
# missing debian/control, after the folder's check).
stamp=.made-by-build_debian_package.sh
mkdir "$scratch/empty"
for case in "../new|HOME=" "../empty|-u HOME" "../new|HOME=$HOME"; do
  out=${case%%|*}
  before=$(contents "${out#../}")
  inode=
  if [[ -f $out/$stamp ]]; then
    echo "an earlier build's file" >"$out/old"
    inode=$(stat -c %i "$out")
  fi
  output=$(env ${case#*|} cmake/build_debian_package.sh . "$out" 2>&1) || true
  [[ $(contents "${out#../}") == "$before" ]] || fail "build_debian_package.sh '$out' changed files outside it"
  [[ $output == *"==> the upstream tarball"* ]] || fail "build_debian_package.sh did not take '$out' (env ${case#*|}): $output"
  [[ -f $out/$stamp ]] || fail "build_debian_package.sh left no $stamp in '$out': $(ls -A "$out")"
  [[ ! -e $out/old ]] || fail "build_debian_package.sh did not empty '$out', which it made"
  [[ -z $inode || $(stat -c %i "$out") == "$inode" ]] || fail "build_debian_package.sh made '$out' anew instead of emptying it"
done

# Refused: a folder that holds a stamp copied from the folder that the
# script made, and that folder while another run holds it (its lock); then,
# the lock let go, the folder is the script's again.
cp -- "../new/$stamp" ../mine/
before=$(contents)
run build_debian_package.sh ../mine
[[ $(contents) == "$before" && $status == 2 && $output == *"its $stamp was not made for this folder"* ]] ||
  fail "a copied stamp: status $status, '$output'"
rm -- "../mine/$stamp"
exec {lock}<../new
flock "$lock"
before=$(contents)
run build_debian_package.sh ../new
[[ $(contents) == "$before" && $status == 2 && $output == *"another run of build_debian_package.sh is writing into it"* ]] ||
  fail "a folder that another run holds: status $status, '$output'"
exec {lock}<&-
run build_debian_package.sh ../new
[[ $output == *"==> the upstream tarball"* ]] || fail "the folder, once the other run let it go: $output"

if ((failures > 0)); then
  echo "output_folder_test: $failures failures" >&2
  exit 1
fi
echo "output_folder_test: passed"
