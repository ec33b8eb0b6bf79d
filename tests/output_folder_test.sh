#!/usr/bin/env bash
# output_folder_test.sh SOURCE_DIR: the scripts that write into an output
# folder they are given (cmake/build_debian_package.sh, and
# cmake/check_reproducible.sh) refuse one that is, or holds, the sources or
# the home folder, one that holds files they did not make, a file and an
# empty name, and say why; they take a new or an empty folder, and empty one
# they made before. Every case runs on a copy of the scripts in a private
# scratch folder, with a home of its own there, so that a broken check can
# lose nothing but the copy.
set -euo pipefail
source_dir=$(realpath -- "${1:?usage: output_folder_test.sh SOURCE_DIR}")
scratch=$(mktemp -d /tmp/output-folder-test.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT

# The scratch folder: checkout/ (the scripts, the changelog and a file of
# the checkout's own), a file beside it, home/ with a file, and mine/, a
# user's folder with a file.
mkdir -p "$scratch"/{checkout/cmake,checkout/debian,home,mine}
cp "$source_dir"/cmake/{build_debian_package.sh,check_reproducible.sh,output_folder.sh,version.sh} "$scratch/checkout/cmake/"
cp "$source_dir/debian/changelog" "$scratch/checkout/debian/"
echo checkout >"$scratch/checkout/keep"
echo dsc >"$scratch/checkout/package.dsc"
echo beside >"$scratch/beside"
echo home >"$scratch/home/keep"
echo mine >"$scratch/mine/keep"
export HOME=$scratch/home
export GIT_CEILING_DIRECTORIES=$scratch  # the copy is no git checkout, wherever /tmp is
cd "$scratch/checkout"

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

# Taken: a new folder, an empty one, and one that the script made before,
# which it empties. The package script then goes on to the tarball (and
# fails on the copy's missing debian/control, after the folder's check).
stamp=.made-by-build_debian_package.sh
mkdir "$scratch/empty"
for out in ../new ../empty ../new; do
  before=$(contents "${out#../}")
  [[ ! -f $out/$stamp ]] || echo "an earlier build's file" >"$out/old"
  run build_debian_package.sh "$out"
  [[ $(contents "${out#../}") == "$before" ]] || fail "build_debian_package.sh '$out' changed files outside it"
  [[ $output == *"==> the upstream tarball"* ]] || fail "build_debian_package.sh did not take '$out': $output"
  [[ -f $out/$stamp ]] || fail "build_debian_package.sh left no $stamp in '$out': $(ls -A "$out")"
  [[ ! -e $out/old ]] || fail "build_debian_package.sh did not empty '$out', which it made"
done

if ((failures > 0)); then
  echo "output_folder_test: $failures failures" >&2
  exit 1
fi
echo "output_folder_test: passed"
