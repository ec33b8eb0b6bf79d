#!/usr/bin/env bash
# build_debian_package.sh SOURCE_DIR OUT_DIR: builds the Debian package as a
# distribution does, from its source package, and leaves everything in
# OUT_DIR and nothing outside it:
#   1. the upstream tarball, NAME_UPSTREAM.orig.tar.xz: the files that git
#      tracks, without debian/ (git archive; the work tree's own changes to
#      tracked files count, uncommitted, through git stash create, which
#      changes nothing), or the whole tree less debian/ and OUT_DIR when it is
#      no git checkout. The same sources give the same bytes: every file
#      takes the commit's time (the changelog's, without git);
#   2. the source package (.dsc and .debian.tar.xz), built with
#      dpkg-buildpackage -S from that tarball and the tree's debian/. Its
#      version is cmake/version.sh's: the changelog's at a release's tag,
#      else a snapshot version, which the top entry of the copy of
#      debian/changelog then carries (dated with the commit);
#   3. the binary packages (.deb, .changes, .buildinfo), built with
#      dpkg-buildpackage -b in the source package as dpkg-source unpacks it,
#      their log in OUT_DIR/build.log;
#   4. links with the version left out of their names, for the checks:
#      NAME.dsc, NAME_ARCH.deb, NAME-dbgsym_ARCH.deb and NAME_ARCH.changes.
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
changelog=$source_dir/debian/changelog
name=$(dpkg-parsechangelog -l "$changelog" -S Source)
version=$("$(dirname "${BASH_SOURCE[0]}")/version.sh" "$source_dir")
upstream=${version%-*}
orig=$out_dir/${name}_$upstream.orig.tar.xz

mkdir "$out_dir/source" "$out_dir/source/$name-$upstream"
echo "==> the upstream tarball of $name $version from $source_dir: $orig"
git=(git -C "$source_dir" -c tar.umask=0002 -c core.autocrlf=false)
commit= changes=
if [[ $("${git[@]}" rev-parse --show-toplevel 2>/dev/null) == "$source_dir" ]]; then
  # git archive gives every file the commit's time; uncommitted changes go
  # into a commit of their own, made with HEAD's time and a fixed author.
  commit=HEAD
  changes=$("${git[@]}" stash create)
  if [[ -n $changes ]]; then
    time=$("${git[@]}" log -1 --format=%cI HEAD)
    commit=$(GIT_AUTHOR_NAME=build_debian_package.sh GIT_AUTHOR_EMAIL= GIT_AUTHOR_DATE=$time \
      GIT_COMMITTER_NAME=build_debian_package.sh GIT_COMMITTER_EMAIL= GIT_COMMITTER_DATE=$time \
      "${git[@]}" commit-tree -p HEAD -m "uncommitted changes" "$changes^{tree}")
  fi
fi
if [[ -n $commit ]]; then
  "${git[@]}" archive --format=tar --prefix="$name-$upstream/" "$commit" -- . ':(exclude)debian'
else
  tar -C "$source_dir" --exclude-vcs --exclude=./debian \
    --exclude="./$(realpath -m --relative-to="$source_dir" "$out_dir")" --transform="s,^\.,$name-$upstream," \
    --sort=name --mtime="@$(dpkg-parsechangelog -l "$changelog" -S Timestamp)" --owner=0 --group=0 --numeric-owner \
    --mode=u+rw,go=u-w -cf - .
fi | xz -T1 >"$orig"

echo "==> the source package: dpkg-buildpackage -S in $out_dir/source"
tar -C "$out_dir/source" -xf "$orig"
cp -r "$source_dir/debian" "$out_dir/source/$name-$upstream/"
# A snapshot's version goes into the copy's top changelog entry, which is
# then dated with the commit and names it first: the changelog keeps its
# entries, one per release.
if [[ $version != "$(dpkg-parsechangelog -l "$changelog" -S Version)" ]]; then
  note="  * Snapshot of git commit $("${git[@]}" rev-parse HEAD)."
  [[ -z $changes ]] || note="${note%.},"$'\n'"    with changes to tracked files that were not committed."
  awk -v version="$version" -v note="$note" -v date="$(date -u -R -d "@$("${git[@]}" log -1 --format=%ct HEAD)")" '
    NR == 1 { sub(/\([^)]*\)/, "(" version ")") }
    !signed && /^ -- / { sub(/  [^ ].*$/, "  " date); signed = 1 }
    { print }
    NR == 2 { print note }' "$changelog" >"$out_dir/source/$name-$upstream/debian/changelog"
fi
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
arch=$(dpkg --print-architecture)
for file in "${name}_$version.dsc" "${name}_${version}_$arch.deb" "$name-dbgsym_${version}_$arch.deb" \
  "${name}_${version}_$arch.changes"; do
  ln -s "$file" "$out_dir/${file/_$version/}"
done
ls "$out_dir"
