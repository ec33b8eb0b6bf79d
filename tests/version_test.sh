#!/usr/bin/env bash
# version_test.sh SOURCE_DIR LIBFAKETIME: cmake/version.sh gives two different trees two
# different versions and one tree always the same one, a release's tag the
# changelog's version, and refuses a tag that is not the changelog's; and
# cmake/build_debian_package.sh makes the same upstream tarball, byte for
# byte, from the same tree, at another time (libfaketime, preloaded), in
# another time zone and under another umask. Each
# case runs in a git repository of the test's own, in a private scratch
# folder, whose sources are the scripts and debian/changelog (so the package
# build stops after the tarball, at the missing debian/control).
set -euo pipefail
usage="usage: version_test.sh SOURCE_DIR LIBFAKETIME"
source_dir=$(realpath -- "${1:?$usage}")
libfaketime=${2:?$usage}
scratch=$(mktemp -d /tmp/version-test.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
export GIT_CEILING_DIRECTORIES=$scratch HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org
mkdir -p "$scratch"/{repo/cmake,repo/debian,home}
cp "$source_dir"/cmake/{build_debian_package.sh,output_folder.sh,version.sh} "$scratch/repo/cmake/"
cp "$source_dir/debian/changelog" "$scratch/repo/debian/"
cd "$scratch/repo"
upstream=$(dpkg-parsechangelog -S Version)
upstream=${upstream%-*}
git init -q
git add .
commit() {  # commit DATE: commits all with that date, as author and committer
  GIT_AUTHOR_DATE=$1 GIT_COMMITTER_DATE=$1 git commit -qam "at $1" --allow-empty
}
commit 2027-01-02T23:30:00+0100  # 22:30 UTC
first=$(git rev-parse HEAD)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT VERSION [DIR]: version.sh prints VERSION for DIR (default: the
# repository).
expect() {
  local seen
  seen=$(cmake/version.sh "${3:-.}" 2>&1) || seen="failed: $seen"
  [[ $seen == "$2" ]] || fail "$1: version $seen, not $2"
}
# later DAYS COMMAND...: COMMAND with a clock DAYS days on.
later() {
  env LD_PRELOAD="$libfaketime" FAKETIME="+${1}d" FAKETIME_DONT_FAKE_MONOTONIC=1 "${@:2}"
}
# tarball WHAT [DIR]: builds the package of DIR (default: the repository)
# as far as the upstream tarball, and prints its name and checksum.
tarball() {
  local out=$scratch/out-$1
  "${2:-.}/cmake/build_debian_package.sh" "${2:-.}" "$out" >/dev/null 2>&1 || true
  (cd "$out" && sha256sum -- *.orig.tar.xz) || echo "no tarball"
}

expect "a commit" "$upstream+git20270102.${first:0:7}-1"
first_tarball=$(tarball first)
again=$(umask 077 && TZ=Asia/Tokyo later 400 bash -c "scratch=$scratch; $(declare -f tarball); tarball first-again")
[[ $again == "$first_tarball" ]] || fail "the same commit, another day, time zone and umask: $again, not $first_tarball"

echo changed >cmake/file
git add cmake/file
commit 2027-01-03T00:30:00+0000
second=$(git rev-parse HEAD)
expect "the next commit" "$upstream+git20270103.${second:0:7}-1"
[[ $(tarball second) != "$first_tarball" ]] || fail "two commits gave the same tarball"

echo "not committed" >>cmake/file
dirty=$(git stash create)
dirty=$(git rev-parse "$dirty^{tree}")
expect "a change not committed" "$upstream+git20270103.dirty.${dirty:0:7}-1"
dirty_tarball=$(tarball dirty)
again=$(umask 077 && later 1 bash -c "scratch=$scratch; $(declare -f tarball); tarball dirty-again")
[[ $again == "$dirty_tarball" ]] || fail "the same change not committed, a day later: $again, not $dirty_tarball"
echo untracked >cmake/untracked
expect "an untracked file besides" "$upstream+git20270103.dirty.${dirty:0:7}-1"
rm cmake/untracked
git checkout -q cmake/file
expect "the change undone" "$upstream+git20270103.${second:0:7}-1"

git tag "v$upstream" "$first"
expect "a commit after the release's tag" "$upstream+git20270103.${second:0:7}-1"
git checkout -q "v$upstream"
expect "the release's tag" "$(dpkg-parsechangelog -S Version)"
echo "# not committed" >>cmake/version.sh
expect "the release's tag with a change not committed" \
  "$upstream+git20270102.dirty.$(git rev-parse "$(git stash create)^{tree}" | cut -c1-7)-1"
git checkout -q -- cmake/version.sh
git checkout -q "$second"
git tag v99.0
seen=$(cmake/version.sh . 2>&1) && fail "a tag that is not the changelog's version: $seen"
[[ $seen == *"tagged v99.0, but debian/changelog's version is"* ]] || fail "a tag not the changelog's: it said $seen"
git tag -d v99.0 >/dev/null

# Without git of its own: a copy with no .git, and one inside another
# repository's work tree.
cp -r "$scratch/repo" "$scratch/copy"
rm -rf -- "$scratch/copy/.git"
changelog_version=$(dpkg-parsechangelog -S Version)
expect "no git" "$changelog_version" "$scratch/copy"
copy_tarball=$(tarball copy "$scratch/copy")
touch "$scratch/copy/cmake/file"
again=$(umask 077 && later 1 bash -c "scratch=$scratch; $(declare -f tarball); tarball copy-again $scratch/copy")
[[ $again == "$copy_tarball" ]] || fail "the same copy without git, a day later: $again, not $copy_tarball"
cp -r "$scratch/copy" "$scratch/repo/inner"
expect "inside another repository" "$changelog_version" "$scratch/repo/inner"

if ((failures > 0)); then
  echo "version_test: $failures failures" >&2
  exit 1
fi
echo "version_test: passed"
