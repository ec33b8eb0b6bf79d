#!/usr/bin/env bash
# package_from_git_test.sh SOURCE_DIR: the Debian package is made from what
# git holds at the commit, and carries one version however it is built.
# In a repository of the test's own, in a private scratch folder, holding
# the files that SOURCE_DIR's git tracks, committed and tagged as the
# changelog's release:
#   - clones made and built under umask 022 and 077, the second with
#     untracked files in debian/, built with cmake/build_debian_package.sh
#     (HOME unset, and empty), give the same bytes: upstream tarball, source package and
#     binary packages; the untracked files are in none of them;
#   - dpkg-buildpackage -b in the checkout at the tag builds the version
#     that the script builds; at the next commit it is refused, with one line
#     that names the script;
#   - the script's snapshot has a new UNRELEASED changelog entry, naming the
#     commit, above the release's entry as it stands, and its manual pages
#     carry its version and the commit's date.
set -euo pipefail
source_dir=$(realpath -- "${1:?usage: package_from_git_test.sh SOURCE_DIR}")
scratch=$(mktemp -d /tmp/package-from-git-test.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
export GIT_CEILING_DIRECTORIES=$scratch HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org
export GIT_AUTHOR_DATE=2027-01-02T10:00:00+0000 GIT_COMMITTER_DATE=2027-01-02T10:00:00+0000
mkdir -p "$scratch"/{repo,home}
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The sources as git tracks them in SOURCE_DIR, with its changes not
# committed: the release, tagged, and a commit after it, a snapshot.
git -C "$source_dir" ls-files -z | tar -C "$source_dir" --null -T - --ignore-failed-read -cf - 2>/dev/null |
  tar -C "$scratch/repo" -xf -
cd "$scratch/repo"
release=$(dpkg-parsechangelog -S Version)
git init -q -b main
git add .
git commit -qm sources
git tag "v${release%-*}"
GIT_COMMITTER_DATE=2027-01-03T11:00:00+0000 git commit -q --allow-empty -m "after the release"
for clone in 022 077; do
  (umask "$clone" && git clone -q "$scratch/repo" "$scratch/umask-$clone")
done
echo "notes to self" >"$scratch/umask-077/debian/notes-to-self.txt"
echo README.md >"$scratch/umask-077/debian/glwindow-transparent.docs"
arch=$(dpkg --print-architecture)

# build CLONE OUT ENV...: the script's build of CLONE into OUT, with ENV;
# a failure says so and returns 1.
build() {
  (cd "$1" && env "${@:3}" cmake/build_debian_package.sh . "$2" >"$2.log" 2>&1) ||
    { echo "FAIL: the build of $1: $(tail -n 20 "$2.log")" >&2 && return 1; }
}
(umask 022 && build "$scratch/umask-022" "$scratch/out-022" -u HOME) &
first=$!
(umask 077 && build "$scratch/umask-077" "$scratch/out-077" HOME=) &
wait "$!" || failures=$((failures + 1))
wait "$first" || failures=$((failures + 1))
for file in "$scratch"/out-022/*.{orig.tar.xz,debian.tar.xz,dsc,deb}; do
  [[ -f $file && ! -L $file ]] || continue
  cmp -s -- "$file" "$scratch/out-077/${file##*/}" || fail "${file##*/} differs between the umask 022 and 077 clones"
done
tar -tJf "$scratch"/out-077/*.debian.tar.xz | grep -q -e notes-to-self -e '\.docs$' &&
  fail "an untracked file of debian/ is in the source package: $(tar -tJf "$scratch"/out-077/*.debian.tar.xz)"
dpkg-deb -c "$scratch/out-077/glwindow-transparent_$arch.deb" | grep -q README &&
  fail "an untracked debian/glwindow-transparent.docs put README into the package"

# The snapshot's changelog and manual pages.
cd "$scratch/umask-022"
snapshot=$(cmake/version.sh .)
mkdir "$scratch/unpacked"
dpkg-deb -x "$scratch/out-022/glwindow-transparent_$arch.deb" "$scratch/unpacked"
changelog=$(gzip -dc "$scratch/unpacked/usr/share/doc/glwindow-transparent/changelog.Debian.gz")
head=$(head -n 5 <<<"$changelog")
[[ $head == "glwindow-transparent ($snapshot) UNRELEASED; urgency=medium"*"Snapshot of git commit $(git rev-parse HEAD)."*"Sun, 03 Jan 2027 11:00:00 +0000" ]] ||
  fail "the snapshot's changelog entry: $head"
[[ $(tail -n +7 <<<"$changelog") == "$(<debian/changelog)" ]] ||
  fail "the release's entries below the snapshot's are not as they stand: $(diff <(tail -n +7 <<<"$changelog") debian/changelog)"
for page in glwindow transparent; do
  title=$(gzip -dc "$scratch/unpacked/usr/share/man/man1/$page.1.gz" | head -n 1)
  [[ $title == *" 2027-01-03 \"${snapshot%-*}\""* ]] || fail "the snapshot's $page page: $title"
done

# dpkg-buildpackage in the checkout: refused at the snapshot, with one line
# that names the script; at the tag, the script's version.
status=0
refusal=$(dpkg-buildpackage -us -uc -b 2>&1) || status=$?
[[ $status != 0 && $(grep -c 'build their package with cmake/build_debian_package.sh' <<<"$refusal") == 1 ]] ||
  fail "dpkg-buildpackage -b at a snapshot: status $status: $refusal"
[[ -z $(find "$scratch" -maxdepth 1 -name '*.deb') ]] || fail "dpkg-buildpackage -b at a snapshot built a package"
git checkout -q "v${release%-*}"
build "$scratch/umask-022" "$scratch/out-release" || failures=$((failures + 1))
dpkg-buildpackage -us -uc -b >"$scratch/in-tree.log" 2>&1 || fail "dpkg-buildpackage -b at the tag: $(tail -n 20 "$scratch/in-tree.log")"
in_tree=$(dpkg-deb -f "$scratch/glwindow-transparent_${release}_$arch.deb" Version 2>&1) || true
script=$(dpkg-deb -f "$scratch/out-release/glwindow-transparent_$arch.deb" Version 2>&1) || true
[[ $in_tree == "$script" && $in_tree == "$release" ]] || fail "dpkg-buildpackage -b at the tag built '$in_tree', the script '$script'"

if ((failures > 0)); then
  echo "package_from_git_test: $failures failures" >&2
  exit 1
fi
echo "package_from_git_test: passed"
