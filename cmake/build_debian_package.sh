#!/usr/bin/env bash
# build_debian_package.sh SOURCE_DIR OUT_DIR: builds the Debian package as a
# distribution does, from its source package, and leaves everything in
# OUT_DIR and nothing outside it:
#   1. the upstream tarball, NAME_VERSION.orig.tar.xz: the files that git
#      tracks, without debian/ (git archive; the work tree's own changes to
#      tracked files count, uncommitted, through git stash create, which
#      changes nothing), or the whole tree less debian/ and OUT_DIR when it is
#      no git checkout;
#   2. the source package (.dsc and .debian.tar.xz), built with
#      dpkg-buildpackage -S from that tarball and the tree's debian/;
#   3. the binary packages (.deb, .changes, .buildinfo), built with
#      dpkg-buildpackage -b in the source package as dpkg-source unpacks it,
#      their log in OUT_DIR/build.log.
# OUT_DIR must be new, empty or made by this script before, which it then
# empties; it may be neither /, the home folder, the sources nor a folder
# holding any of them (output_folder.sh).
set -euo pipefail
usage="usage: $0 SOURCE_DIR OUT_DIR"
(($# == 2)) || { echo "$usage" >&2; exit 2; }
[[ -n $1 ]] || { echo "$usage: SOURCE_DIR is empty" >&2; exit 2; }
source_dir=$(realpath -- "$1")
# shellcheck source=cmake/output_folder.sh
source "$(dirname "${BASH_SOURCE[0]}")/output_folder.sh"
take_output_folder build_debian_package.sh "$2" "$source_dir" "$(dirname "${BASH_SOURCE[0]}")/.."
name=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Source)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
upstream=${version%-*}
orig=$out_dir/${name}_$upstream.orig.tar.xz

mkdir "$out_dir/source" "$out_dir/source/$name-$upstream"
echo "==> the upstream tarball from $source_dir: $orig"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  tree=$(git -C "$source_dir" stash create)
  git -C "$source_dir" archive --format=tar --prefix="$name-$upstream/" "${tree:-HEAD}" -- . ':(exclude)debian'
else
  tar -C "$source_dir" --exclude-vcs --exclude=./debian \
    --exclude="./$(realpath -m --relative-to="$source_dir" "$out_dir")" --transform="s,^\.,$name-$upstream," -cf - .
fi | xz -T1 >"$orig"

echo "==> the source package: dpkg-buildpackage -S in $out_dir/source"
tar -C "$out_dir/source" -xf "$orig"
cp -r "$source_dir/debian" "$out_dir/source/$name-$upstream/"
ln -s "../$(basename "$orig")" "$out_dir/source/"
if ! (cd "$out_dir/source/$name-$upstream" && dpkg-buildpackage -us -uc -S) >"$out_dir/source.log" 2>&1; then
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
ls "$out_dir"
