#!/usr/bin/env bash
# version.sh [--date] SOURCE_DIR: prints the Debian version of the sources in
# SOURCE_DIR (UPSTREAM-REVISION), which the package, CMake's build and the
# manual pages all carry; with --date, the date of that version
# (YYYY-MM-DD), which the manual pages carry. debian/changelog's top entry
# names a release, UPSTREAM-1, and git tells where the sources stand to it:
#   - at the commit tagged vUPSTREAM, with no change to a tracked file: the
#     release, the changelog's version as it stands, of the changelog's date;
#   - at a commit after that tag: UPSTREAM+gitDATE.COUNT.COMMIT-1, where
#     DATE is the commit's committer date (UTC, YYYYMMDD), COUNT the number
#     of commits since the tag and COMMIT the first 7 digits of the commit's
#     hash. A later commit has a later date or a greater count, so that the
#     versions sort as the commits do (dpkg --compare-versions), whatever
#     their hashes; a rebased commit takes the date of its rebase;
#   - at a commit that the tag does not precede (the changelog names a
#     release that is coming, or its tag is not in this clone):
#     UPSTREAM~gitDATE.COUNT.COMMIT-1, below the release, COUNT counted since
#     the nearest earlier release's tag (v...), or from the first commit;
#   - with changes to tracked files that are not committed, .dirty.TREE in
#     place of .COMMIT, from the first 5 digits of the hash of the tree that
#     holds them, which nothing is written into the repository to tell
#     (git_tree.sh): so short, since lintian warns from 80 characters on in
#     a package's file name, and the manual page's footer has room for
#     about 33;
#   - where SOURCE_DIR is no git checkout (a tarball, an export): no
#     release's version, UPSTREAM~nogit-1, which says that it is not known.
#     The package build gives CMake its changelog's version instead.
# So two different trees never share a version, and the same tree always
# gets the same one. A commit tagged with another version than the
# changelog's is refused: a release's changelog entry carries its tag's
# version. Where git cannot read the checkout (another user's, a shallow
# clone without the release's tag, no commit yet), one line says what it
# could not read and what to do, and the status is 1.
set -euo pipefail
usage="usage: version.sh [--date] SOURCE_DIR"
print=version
if [[ ${1:-} == --date ]]; then
  print='date'
  shift
fi
if (($# != 1)) || [[ -z $1 ]]; then
  echo "$usage" >&2
  exit 2
fi
source_dir=$(realpath -- "$1")
# shellcheck source=cmake/git_tree.sh
source "$(dirname "${BASH_SOURCE[0]}")/git_tree.sh"
cannot() {
  echo "version.sh: cannot tell the version of $source_dir: $*" >&2
  exit 1
}
# The version and the date of the changelog's first entry, "NAME (VERSION)
# ..." and " -- MAINTAINER  DATE": read here without dpkg-dev, which a build
# of the programs alone lacks.
changelog_file=$source_dir/debian/changelog
[[ -r $changelog_file ]] || cannot "no debian/changelog to read"
changelog=$(sed -n '1s/^[^ ]* (\([^) ]*\)) .*/\1/p' "$changelog_file")
[[ -n $changelog ]] || cannot "no version in the first line of debian/changelog"
upstream=${changelog%-*}
changelog_date=$(date -u -d "$(sed -n '/^ -- /{s/^ -- .*>  //p;q}' "$changelog_file")" +%F) ||
  cannot "no date in the first entry of debian/changelog"
# show VERSION DATE: prints what was asked for, and ends.
show() {
  if [[ $print == version ]]; then echo "$1"; else echo "$2"; fi
  exit 0
}

# The checkout's own git, never one that the environment points at.
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES GIT_COMMON_DIR
[[ -e $source_dir/.git ]] || show "$upstream~nogit-1" "$changelog_date"
command -v git >/dev/null || cannot "it is a git checkout, and git is not installed: apt-get install git"
git=(git -C "$source_dir")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/version.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
if ! top=$("${git[@]}" rev-parse --show-toplevel 2>"$scratch/error"); then
  if grep -q 'dubious ownership' "$scratch/error"; then
    cannot "git refuses to read it, for it belongs to $(stat -c %U -- "$source_dir") and not to $(id -un)" \
      "(safe.directory): build as its owner, or let git read it with: git config --global --add safe.directory '$source_dir'"
  fi
  cannot "git cannot read its .git: $(head -n 1 "$scratch/error")"
fi
[[ $top == "$source_dir" ]] || cannot "its .git is no repository of its own (git reads $top): build from the checkout's top"
"${git[@]}" rev-parse -q --verify 'HEAD^{commit}' >/dev/null || cannot "its repository has no commit yet: commit the sources"

tree=$(work_tree_tree "$source_dir" "$scratch/objects" 2>"$scratch/error") ||
  cannot "git cannot read its work tree: $(head -n 1 "$scratch/error")"
dirty=
[[ $tree == "$("${git[@]}" rev-parse 'HEAD^{tree}')" ]] || dirty=.dirty.${tree:0:5}
mapfile -t tags < <("${git[@]}" tag --points-at HEAD --list 'v[0-9]*')
if ((${#tags[@]} > 0)) && [[ " ${tags[*]} " != *" v$upstream "* ]]; then
  cannot "the commit is tagged ${tags[*]}, but debian/changelog's version is $changelog:" \
    "a release's changelog entry carries its tag's version (v$upstream)"
fi
if [[ " ${tags[*]} " == *" v$upstream "* && -z $dirty ]]; then
  show "$changelog" "$changelog_date"
fi

# After the release's tag, or before the release.
if "${git[@]}" rev-parse -q --verify "refs/tags/v$upstream^{commit}" >/dev/null &&
  "${git[@]}" merge-base --is-ancestor "refs/tags/v$upstream" HEAD; then
  after=+ since=refs/tags/v$upstream
else
  after='~' since=$("${git[@]}" describe --tags --abbrev=0 --match 'v[0-9]*' HEAD 2>/dev/null) || since=
  [[ -z $since ]] || since=refs/tags/$since
fi
if [[ -z $since && $("${git[@]}" rev-parse --is-shallow-repository) == true ]]; then
  cannot "it is a shallow clone, whose history holds no release's tag to count its commits from:" \
    "git -C '$source_dir' fetch --unshallow --tags"
fi
count=$("${git[@]}" rev-list --count "${since:+$since..}HEAD")
date=$(TZ=UTC "${git[@]}" log -1 --format=%cd --date=format-local:%Y%m%d HEAD)
commit=$("${git[@]}" rev-parse HEAD)
show "$upstream${after}git$date.$count${dirty:-.${commit:0:7}}-1" \
  "$(TZ=UTC "${git[@]}" log -1 --format=%cd --date=format-local:%F HEAD)"
