#!/usr/bin/env bash
# version.sh SOURCE_DIR: prints the Debian version of the sources in
# SOURCE_DIR (UPSTREAM-REVISION), which the package and CMake's build both
# carry. debian/changelog's version is a release's; git tells whether these
# sources are that release:
#   - at a commit tagged vUPSTREAM (the changelog's upstream version), with
#     no change to a tracked file: the changelog's version, as it stands;
#   - at any other commit: a snapshot version after it,
#     UPSTREAM+gitYYYYMMDD.COMMIT-1, from the commit's date (UTC) and the
#     first 7 digits of its hash; with changes to tracked files that are not
#     committed, UPSTREAM+gitYYYYMMDD.dirty.TREE-1 instead, from the first 7
#     digits of the hash of the tree that holds them (git stash create, which
#     changes nothing), as short, since lintian warns from 80 characters on
#     in a file's name;
#   - where SOURCE_DIR is no git checkout of its own (a tarball, an unpacked
#     source package): the changelog's version, as it stands.
# So two different trees never share a version, and the same tree always
# gets the same one. A commit tagged with another version than the
# changelog's is refused: a release's changelog entry carries its tag's
# version.
set -euo pipefail
source_dir=$(realpath -- "${1:?usage: version.sh SOURCE_DIR}")
# The version in the first line of the changelog, "NAME (VERSION) ...": read
# here without dpkg-dev, which a build of the programs alone lacks.
changelog=$(sed -n '1s/^[^ ]* (\([^) ]*\)) .*/\1/p' "$source_dir/debian/changelog")
[[ -n $changelog ]] || { echo "version.sh: no version in the first line of $source_dir/debian/changelog" >&2; exit 1; }
upstream=${changelog%-*}

git=(git -C "$source_dir")
if [[ $("${git[@]}" rev-parse --show-toplevel 2>/dev/null) != "$source_dir" ]]; then
  echo "$changelog"
  exit 0
fi
changes=$("${git[@]}" stash create)
mapfile -t tags < <("${git[@]}" tag --points-at HEAD --list 'v[0-9]*')
for tag in "${tags[@]}"; do
  if [[ $tag == "v$upstream" && -z $changes ]]; then
    echo "$changelog"
    exit 0
  fi
done
if ((${#tags[@]} > 0)) && [[ " ${tags[*]} " != *" v$upstream "* ]]; then
  echo "version.sh: the commit is tagged ${tags[*]}, but debian/changelog's version is $changelog:" \
    "a release's changelog entry carries its tag's version (v$upstream)" >&2
  exit 1
fi
date=$(TZ=UTC "${git[@]}" log -1 --format=%cd --date=format-local:%Y%m%d HEAD)
commit=$("${git[@]}" rev-parse HEAD)
if [[ -n $changes ]]; then
  tree=$("${git[@]}" rev-parse "$changes^{tree}")
  echo "$upstream+git$date.dirty.${tree:0:7}-1"
else
  echo "$upstream+git$date.${commit:0:7}-1"
fi
