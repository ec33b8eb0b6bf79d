#!/usr/bin/env bash
# version_test.sh SOURCE_DIR LIBFAKETIME: cmake/version.sh gives versions
# that sort as the commits do (commits of one minute, across a release's
# tag, before a coming release's tag), by the committer's date; two
# different trees two different versions and one tree always the same one;
# a release's tag the changelog's version; no release's version to a tree
# without git; a version, or one line saying what to do, in every state of
# git (given to another user, refused by safe.directory, shallow, a
# worktree, a detached head, no commit); and refuses a tag that is not the
# changelog's. cmake/build_debian_package.sh makes the same upstream
# tarball, byte for byte, from the same tree, at another time (libfaketime,
# preloaded), in another time zone and under another umask, and refuses a
# tree without git. Each case runs in a git repository of the test's own, in
# a private scratch folder, whose sources are the scripts and
# debian/changelog (so the package build stops after the tarball, at the
# missing debian/control).
set -euo pipefail
usage="usage: version_test.sh SOURCE_DIR LIBFAKETIME"
source_dir=$(realpath -- "${1:?$usage}")
libfaketime=${2:?$usage}
scratch=$(mktemp -d /tmp/version-test.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
export GIT_CEILING_DIRECTORIES=$scratch HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org
mkdir -p "$scratch"/{repo/cmake,repo/debian,home}
cp "$source_dir"/cmake/{build_debian_package.sh,output_folder.sh,git_tree.sh,version.sh} "$scratch/repo/cmake/"
cp "$source_dir/debian/changelog" "$scratch/repo/debian/"
cd "$scratch/repo"
release=$(dpkg-parsechangelog -S Version)
upstream=${release%-*}
git init -q -b main
git add .
commit() {  # commit DATE [AUTHOR_DATE]: commits all with that date, as committer (and author)
  GIT_AUTHOR_DATE=${2:-$1} GIT_COMMITTER_DATE=$1 git commit -qam "at $1" --allow-empty
}
short() { git rev-parse --short=7 HEAD; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# version [DIR]: version.sh's line for DIR (default: the repository), or
# "failed: " and what it said.
version() {
  cmake/version.sh "${1:-.}" 2>&1 || echo "failed: $(cmake/version.sh "${1:-.}" 2>&1)"
}
# expect WHAT VERSION [DIR]: version.sh prints VERSION for DIR.
expect() {
  local seen
  seen=$(version "${3:-.}")
  [[ $seen == "$2" ]] || fail "$1: version $seen, not $2"
}
# sorted WHAT VERSION...: each version sorts below the next.
sorted() {
  local what=$1 i
  shift
  for ((i = 1; i < $#; i++)); do
    dpkg --compare-versions "${!i}" lt "${@:i+1:1}" || fail "$what: ${!i} does not sort below ${*:i+1:1}"
  done
}
# refused WHAT PATTERN [DIR]: version.sh fails with one line, which matches
# PATTERN, and prints nothing on standard output.
refused() {
  local out err status=0
  out=$(cmake/version.sh "${3:-$PWD}" 2>"$scratch/error") || status=$?
  err=$(<"$scratch/error")
  ((status == 1)) || fail "$1: status $status, not 1 (output: $out $err)"
  [[ -z $out && $(wc -l <"$scratch/error") == 1 && $err == "version.sh: "* && $err == *$2* ]] ||
    fail "$1: said '$out' and '$err', not one line with '$2'"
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

# Before any release's tag: below the changelog's release, counted from the
# first commit.
commit 2027-01-02T23:30:00+0100 # 22:30 UTC
first=$(git rev-parse HEAD)
expect "a commit before the release's tag" "$upstream~git20270102.1.$(short)-1"
first_tarball=$(tarball first)
again=$(umask 077 && TZ=Asia/Tokyo later 400 bash -c "scratch=$scratch; $(declare -f tarball); tarball first-again")
[[ $again == "$first_tarball" ]] || fail "the same commit, another day, time zone and umask: $again, not $first_tarball"
[[ $(cmake/version.sh --date .) == 2027-01-02 ]] || fail "a snapshot's date: $(cmake/version.sh --date .), not 2027-01-02"

echo changed >cmake/file
git add cmake/file
commit 2027-01-03T00:30:00+0000
second=$(git rev-parse HEAD)
expect "the next commit" "$upstream~git20270103.2.$(short)-1"
[[ $(tarball second) != "$first_tarball" ]] || fail "two commits gave the same tarball"

# Changes not committed: the tree's own hash, as git stash create makes it.
echo "not committed" >>cmake/file
dirty=$(git rev-parse "$(git stash create)^{tree}")
expect "a change not committed" "$upstream~git20270103.2.dirty.${dirty:0:5}-1"
dirty_tarball=$(tarball dirty)
again=$(umask 077 && later 1 bash -c "scratch=$scratch; $(declare -f tarball); tarball dirty-again")
[[ $again == "$dirty_tarball" ]] || fail "the same change not committed, a day later: $again, not $dirty_tarball"
echo untracked >cmake/untracked
expect "an untracked file besides" "$upstream~git20270103.2.dirty.${dirty:0:5}-1"
rm cmake/untracked
git checkout -q cmake/file
expect "the change undone" "$upstream~git20270103.2.$(short)-1"

# The release's tag, and three commits after it in one minute, in the order
# of their commits and not of their hashes.
git tag "v$upstream" "$second"
expect "the release's tag" "$release"
[[ $(cmake/version.sh --date .) == "$(date -u -d "$(dpkg-parsechangelog -S Date)" +%F)" ]] ||
  fail "a release's date: $(cmake/version.sh --date .), not the changelog's"
echo "# not committed" >>cmake/version.sh
expect "the release's tag with a change not committed" \
  "$upstream+git20270103.0.dirty.$(git rev-parse "$(git stash create)^{tree}" | cut -c1-5)-1"
git checkout -q -- cmake/version.sh
minute=()
for second_of_minute in 05 20 50; do
  commit "2027-01-04T10:00:${second_of_minute}+0000"
  minute+=("$(version)")
done
expect "the third commit after the tag" "$upstream+git20270104.3.$(short)-1"
before_tag=$(git checkout -q "$first" && version)
at_tag=$(git checkout -q "v$upstream" && version)
[[ $at_tag == "$release" ]] || fail "the release's tag, checked out (a detached head): $at_tag, not $release"
sorted "before the tag, the tag, three commits in one minute" "$before_tag" "$at_tag" "${minute[@]}"
git checkout -q main
git checkout -q --detach
expect "a detached head" "${minute[2]}"
git checkout -q main

# A rebased commit: its version takes the rebase's date (the committer's),
# not the author's, and sorts after the commits it now follows.
commit 2027-01-05T08:00:00+0000 2026-06-01T08:00:00+0000
expect "a commit whose author wrote it before its rebase" "$upstream+git20270105.4.$(short)-1"
rebased=$(version)

# The changelog names the coming release: below it until its tag, above
# the last release's snapshots, and after its tag above it.
next=$((${upstream%%.*} + 1)).0
{
  printf 'glwindow-transparent (%s-1) UNRELEASED; urgency=medium\n\n  * Coming.\n\n' "$next"
  printf ' -- test <test@example.org>  Tue, 05 Jan 2027 09:00:00 +0000\n\n'
  git show HEAD:debian/changelog
} >debian/changelog
commit 2027-01-05T09:00:00+0000
coming=$(version)
expect "the coming release, before its tag" "$next~git20270105.5.$(short)-1"
git tag "v$next"
commit 2027-01-05T09:30:00+0000
sorted "the last release's snapshots, the coming one's, its release, after it" "${minute[@]}" "$rebased" \
  "$coming" "$next-1" "$(version)"
expect "a commit after the coming release's tag" "$next+git20270105.1.$(short)-1"

git tag v99.0
seen=$(cmake/version.sh . 2>&1) && fail "a tag that is not the changelog's version: $seen"
[[ $seen == *"tagged v99.0, but debian/changelog's version is"* ]] || fail "a tag not the changelog's: it said $seen"
git tag -d v99.0 >/dev/null

# The states of git that a checkout can be in.
git worktree add -q "$scratch/worktree" "v$next"
expect "a worktree at a release's tag" "$next-1" "$scratch/worktree"
git clone -q --depth 1 "file://$scratch/repo" "$scratch/shallow"
refused "a shallow clone without a release's tag" "git -C '$scratch/shallow' fetch --unshallow --tags" "$scratch/shallow"
git clone -q --depth 2 "file://$scratch/repo" "$scratch/shallow-tagged"
expect "a shallow clone that holds the release's tag" "$(version)" "$scratch/shallow-tagged"
mkdir "$scratch/empty" && git -C "$scratch/empty" init -q && cp -r debian "$scratch/empty/"
refused "a repository without a commit" "has no commit yet" "$scratch/empty"
if (($(id -u) == 0)); then
  # A clone given to another user (nobody), whose index then is stale: that
  # user reads its version, writing nothing into it; root is refused by
  # git's safe.directory, and told what to do.
  git clone -q "$scratch/repo" "$scratch/given"
  chown -R nobody "$scratch/given"
  chmod o+x "$scratch"
  expected=$(version)
  refused "root in another user's checkout" "git config --global --add safe.directory '$scratch/given'" "$scratch/given"
  # Every file of its repository, by name and size (git may move an
  # object's time on, which is no change).
  listing() { find "$scratch/given/.git" -printf '%p %s\n' | sort; }
  before=$(listing)
  seen=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent "$scratch/given/cmake/version.sh" \
    "$scratch/given" 2>&1) || seen="failed: $seen"
  [[ $seen == "$expected" ]] || fail "its owner, in a clone given to it: $seen, not $expected"
  [[ $(listing) == "$before" ]] ||
    fail "version.sh wrote into the repository of a clone given to another user: $(diff <(echo "$before") <(listing))"
  chown -R root "$scratch/given"
  expect "the clone given back" "$expected" "$scratch/given"
  chmod o-x "$scratch"
fi

# Without git of its own: an export (git archive), a copy with no .git,
# and one inside another repository's work tree: no release's version, and
# the package build refuses them.
mkdir "$scratch/export"
git archive "v$next" | tar -C "$scratch/export" -xmf -
expect "a tree exported at a release's tag" "$next~nogit-1" "$scratch/export"
status=0
output=$("$scratch/export/cmake/build_debian_package.sh" "$scratch/export" "$scratch/out-export" 2>&1) || status=$?
[[ $status == 2 && $output == *"is no git checkout"* && $(wc -l <<<"$output") == 1 && ! -e $scratch/out-export ]] ||
  fail "the package build of an export: status $status, '$output'"
cp -r "$scratch/export" "$scratch/repo/inner"
expect "inside another repository" "$next~nogit-1" "$scratch/repo/inner"

if ((failures > 0)); then
  echo "version_test: $failures failures" >&2
  exit 1
fi
echo "version_test: passed"
