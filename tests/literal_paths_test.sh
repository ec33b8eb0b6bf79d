#!/usr/bin/env bash
# literal_paths_test.sh SOURCE_DIR ON_DESKTOP: the paths of pictures are
# taken as they are written. scripts/run (without DISPLAY), from a checkout
# whose path holds "%d" and a space, saves its picture in that checkout's
# build/, and leaves the file at the path without "%d" as it was; on-desktop
# writes a picture whose path holds "%d", "[0]", ":" or starts with "-"
# exactly there, leaving the files that ImageMagick's reading of those names
# would have written as they were. TMPDIR names a folder with the same
# signs. All of it happens in a private folder of its own, removed at the
# end: the checkout there holds the scripts, the desktops' package list, a
# set-up that installs and builds nothing, and the built on-desktop.
set -euo pipefail
source_dir=$1 on_desktop=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/literal-paths.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
is_png() {
  [[ $(head -c 8 -- "$1" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]
}
unset DISPLAY
mkdir -- "$scratch/-tmp %d[0]:x"
export TMPDIR="$scratch/-tmp %d[0]:x"

checkout="$scratch/a b%d/src"
mkdir -p -- "$checkout/scripts" "$checkout/harness" "$checkout/build/programs/tools/on-desktop" "$scratch/a b0/src/build"
cp -p -- "$source_dir"/scripts/{run,packages,common} "$checkout/scripts/"
cp -p -- "$source_dir/harness/desktop_packages.txt" "$checkout/harness/"
printf '#!/bin/sh\n# set-up: nothing to install or build here\n' >"$checkout/scripts/setup"
chmod +x -- "$checkout/scripts/setup"
ln -s -- "$on_desktop" "$checkout/build/programs/tools/on-desktop/on-desktop"
echo "someone's picture" >"$scratch/a b0/src/build/glwindow.png"

echo "==> scripts/run glwindow from $checkout"
if ! "$checkout/scripts/run" glwindow; then
  fail "scripts/run glwindow failed"
fi
is_png "$checkout/build/glwindow.png" || fail "no PNG at $checkout/build/glwindow.png"
[[ $(cat -- "$scratch/a b0/src/build/glwindow.png") == "someone's picture" ]] ||
  fail "$scratch/a b0/src/build/glwindow.png was changed"

# Pictures of on-desktop: each name, and the files beside it that a reading
# of its signs would write (a frame's number for %d, no [0], no png: prefix).
pictures="$scratch/pictures"
mkdir -- "$pictures"
cd -- "$pictures"
names=("shot%d[0].png" "-shot.png" "png:shot.png")
planted=("shot0[0].png" "shot0.png" "shot%d.png" "shot.png")
for file in "${planted[@]}"; do echo "planted" >"./$file"; done
for name in "${names[@]}"; do
  echo "==> on-desktop openbox glwindow '$name'"
  "$on_desktop" openbox glwindow "$name" || fail "on-desktop with the picture '$name' failed"
  is_png "./$name" || fail "no PNG at '$name'"
done
for file in "${planted[@]}"; do
  [[ $(cat -- "./$file") == planted ]] || fail "'$file' was changed"
done
echo "the folder of pictures holds:"
ls -la
((failures == 0)) || { echo "FAILED: $failures"; exit 1; }
echo "passed"
