#!/usr/bin/env bash
# build_debian_package.sh SOURCE_DIR OUT_DIR: copies the project's sources
# (the files git tracks, as they are in the work tree; the whole tree less
# OUT_DIR when it is no git checkout) into OUT_DIR/source and builds the
# Debian package there with dpkg-buildpackage, which leaves the .deb, .changes
# and .buildinfo files in OUT_DIR and nothing outside it.
set -euo pipefail
source_dir=$(realpath "$1")
out_dir=$(realpath -m "$2")

rm -rf "$out_dir"
mkdir -p "$out_dir/source"
echo "==> copying the sources from $source_dir into $out_dir/source"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      # A tracked file deleted in the work tree is left out.
      if [[ -e $source_dir/$file ]]; then printf '%s\0' "$file"; fi
    done |
    tar -C "$source_dir" --null --no-recursion -T - -cf - | tar -C "$out_dir/source" -xf -
else
  tar -C "$source_dir" --exclude-vcs --exclude="./$(realpath -m --relative-to="$source_dir" "$out_dir")" -cf - . |
    tar -C "$out_dir/source" -xf -
fi

echo "==> building the package: dpkg-buildpackage -us -uc -b (log: $out_dir/build.log)"
if ! (cd "$out_dir/source" && dpkg-buildpackage -us -uc -b) >"$out_dir/build.log" 2>&1; then
  tail -n 40 "$out_dir/build.log"
  echo "dpkg-buildpackage failed; the whole log is $out_dir/build.log" >&2
  exit 1
fi
ls "$out_dir"
