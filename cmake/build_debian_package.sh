#!/usr/bin/env bash
# build_debian_package.sh SOURCE_DIR OUT_DIR: builds the Debian package as a
# distribution does, from its source package, out of what git holds, and
# leaves everything in OUT_DIR and nothing outside it:
#   1. the upstream tarball, NAME_UPSTREAM.orig.tar.xz: the files that git
#      tracks at the commit, without debian/ (git archive; the work tree's
#      own changes to tracked files count, in a commit of their own that is
#      written into OUT_DIR, never into the repository). Untracked files
#      never go in, and the same sources give the same bytes, whatever the
#      umask: every file takes the commit's time and git's modes;
#   2. the source package (.dsc and .debian.tar.xz), built with
#      dpkg-buildpackage -S from that tarball and the debian/ that git holds
#      at the same commit. Its version is cmake/version.sh's: the
#      changelog's at a release's tag, else a snapshot version, which a new
#      entry on top of the changelog carries (UNRELEASED, dated with the
#      commit, naming it), above the release's entry as it stands;
#   3. the binary packages (.deb, .changes, .buildinfo), built with
#      dpkg-buildpackage -b in the source package as dpkg-source unpacks it,
#      their log in OUT_DIR/build.log;
#   4. links with the version left out of their names, for the checks:
#      NAME.dsc, NAME_ARCH.deb, NAME-dbgsym_ARCH.deb and NAME_ARCH.changes.
# SOURCE_DIR must be a git checkout: a tree without git is refused, for
# nothing tells which of its files are the sources, nor its version.
# OUT_DIR must be new, empty or made by this script before, which it then
# empties; it may be neither a symbolic link, /, the home folder, the
# sources nor a folder holding any of them, and one run at a time writes
# into it (output_folder.sh).
set -euo pipefail
usage="usage: $0 SOURCE_DIR OUT_DIR"
(($# == 2)) || { echo "$usage" >&2; exit 2; }
[[ -n $1 ]] || { echo "$usage: SOURCE_DIR is empty" >&2; exit 2; }
source_dir=$(realpath -- "$1")
here=$(dirname "$(realpath -- "${BASH_SOURCE[0]}")")
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES GIT_COMMON_DIR
if [[ ! -e $source_dir/.git ]]; then
  echo "$0: $source_dir is no git checkout: the package is made from what git holds at a commit; build it from a clone" >&2
  exit 2
fi
# shellcheck source=cmake/output_folder.sh
source "$here/output_folder.sh"
# shellcheck source=cmake/git_tree.sh
source "$here/git_tree.sh"
take_output_folder build_debian_package.sh "$2" "$source_dir" "$here/.."
changelog=$source_dir/debian/changelog
version=$("$here/version.sh" "$source_dir")
name=$(dpkg-parsechangelog -l "$changelog" -S Source)
upstream=${version%-*}
orig=$out_dir/${name}_$upstream.orig.tar.xz
package=$out_dir/source/$name-$upstream

mkdir "$out_dir/source"
echo "==> the upstream tarball of $name $version from $source_dir: $orig"
# Uncommitted changes go into a commit of their own, made with HEAD's time
# and a fixed author, its objects in OUT_DIR (git_tree.sh).
git=(git -C "$source_dir" -c tar.umask=0002 -c core.autocrlf=false)
objects=$out_dir/git-objects
tree=$(work_tree_tree "$source_dir" "$objects")
GIT_ALTERNATE_OBJECT_DIRECTORIES=$("${git[@]}" rev-parse --path-format=absolute --git-path objects)
export GIT_OBJECT_DIRECTORY=$objects GIT_ALTERNATE_OBJECT_DIRECTORIES
commit=$("${git[@]}" rev-parse HEAD)
changes=false
if [[ $tree != "$("${git[@]}" rev-parse 'HEAD^{tree}')" ]]; then
  changes=true
  time=$("${git[@]}" log -1 --format=%cI HEAD)
  commit=$(GIT_AUTHOR_NAME=build_debian_package.sh GIT_AUTHOR_EMAIL="" GIT_AUTHOR_DATE=$time \
    GIT_COMMITTER_NAME=build_debian_package.sh GIT_COMMITTER_EMAIL="" GIT_COMMITTER_DATE=$time \
    "${git[@]}" commit-tree -p HEAD -m "uncommitted changes" "$tree")
fi
"${git[@]}" archive --format=tar --prefix="$name-$upstream/" "$commit" -- . ':(exclude)debian' | xz -T1 >"$orig"

echo "==> the source package: dpkg-buildpackage -S in $out_dir/source"
# Unpacked with the archive's own modes, whatever the umask (-p).
tar -C "$out_dir/source" -xpf "$orig"
"${git[@]}" archive --format=tar --prefix="$name-$upstream/" "$commit" -- debian | tar -C "$out_dir/source" -xpf -
snapshot_of=$("${git[@]}" rev-parse HEAD) commit_time=$("${git[@]}" log -1 --format=%ct HEAD)
unset GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES
rm -rf -- "$objects"
# A snapshot's version goes into a new entry on top of the copy's changelog,
# dated with the commit and naming it, its distribution UNRELEASED: no
# archive takes it. The release's entry below stays as it is.
if [[ $version != "$(dpkg-parsechangelog -l "$changelog" -S Version)" ]]; then
  note="  * Snapshot of git commit $snapshot_of."
  ! $changes || note="${note%.},"$'\n'"    with changes to tracked files that were not committed."
  {
    echo "$name ($version) UNRELEASED; urgency=medium"
    echo
    echo "$note"
    echo
    echo " -- $(dpkg-parsechangelog -l "$changelog" -S Maintainer)  $(date -u -R -d "@$commit_time")"
    echo
    cat -- "$changelog"
  } >"$package/debian/changelog.new"
  chmod --reference="$package/debian/changelog" -- "$package/debian/changelog.new"
  mv -- "$package/debian/changelog.new" "$package/debian/changelog"
  # lintian asks a changelog of one entry, a first upload, to close the bug
  # that announced the package; the release's override of that no longer
  # holds once the snapshot's entry comes on top.
  overrides=$package/debian/$name.lintian-overrides
  if [[ -f $overrides && $(grep -c '^[^ ].* (.*) ' "$changelog") == 1 ]]; then
    sed -i '/^[^#].* initial-upload-closes-no-bugs/d' "$overrides"
  fi
fi
ln -s "../$(basename "$orig")" "$out_dir/source/"
if ! (cd "$package" && dpkg-buildpackage -us -uc -S) >"$out_dir/source.log" 2>&1; then
  tail -n 40 "$out_dir/source.log"
  echo "dpkg-buildpackage -S failed; the whole log is $out_dir/source.log" >&2
  exit 1
fi
mv "$out_dir/source/${name}_$version".{dsc,debian.tar.xz} "$out_dir/"
rm -rf "$out_dir/source"

echo "==> the binary packages from ${name}_$version.dsc: dpkg-buildpackage -b (log: $out_dir/build.log)"
dpkg-source --no-check --no-copy -x "$out_dir/${name}_$version.dsc" "$out_dir/$name-$upstream" >/dev/null
if ! (cd "$out_dir/$name-$upstream" && dpkg-buildpackage -us -uc -b) >"$out_dir/build.log" 2>&1; then
  tail -n 40 "$out_dir/build.log"
  echo "dpkg-buildpackage failed; the whole log is $out_dir/build.log" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
for file in "${name}_$version.dsc" "${name}_${version}_$arch.deb" "$name-dbgsym_${version}_$arch.deb" \
  "${name}_${version}_$arch.changes"; do
  ln -s "$file" "$out_dir/${file/_$version/}"
done
ls "$out_dir"
