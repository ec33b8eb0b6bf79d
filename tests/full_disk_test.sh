#!/usr/bin/env bash
# full_disk_test.sh ON_DESKTOP: a full file system is named. In a mount
# namespace of its own (unshare), the test mounts a small tmpfs of its own
# on a private folder and fills it; then `on-desktop openbox glwindow`
# fails, saying "no space left on" the folder and the file that it could
# not write: with TMPDIR there, the screen's scratch; with the picture
# there, the picture, whose earlier file is left as it was. Nothing of the
# run is left on the tmpfs. All of it happens in a private folder of its
# own, removed at the end.
set -euo pipefail
on_desktop=$1
if [[ ${FULL_DISK_INSIDE:-} != yes ]]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/full-disk.XXXXXX")
  trap 'rm -rf -- "$scratch"' EXIT
  mkdir -- "$scratch/full"
  # The mount goes with the namespace, when the test ends.
  FULL_DISK_INSIDE=yes unshare --mount --propagation unchanged "$0" "$on_desktop" "$scratch"
  exit
fi
scratch=$2
full=$scratch/full
# The mount must not reach the machine's namespace. Where the root is no
# mount point (a chroot), it cannot be made private, and the mounts seen
# here must be private already.
if ! mount --make-rprivate / 2>/dev/null && grep -q ' shared:' /proc/self/mountinfo; then
  echo "FAIL: cannot keep the test's mount to itself: the root is no mount point, and mounts are shared"
  exit 1
fi
mount -t tmpfs -o size=1m,mode=0700 full-disk-test "$full"
# Full, but for a little room: the screen's PPM (about 4 MB) never fits,
# the desktop's small files do.
head -c 700k /dev/zero >"$full/filler"
unset DISPLAY
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
leftovers() {
  find "$full" -mindepth 1 ! -name filler ! -name old.png
}

echo "==> TMPDIR on the full file system"
if TMPDIR=$full "$on_desktop" openbox glwindow "$scratch/glwindow.png" 2>"$scratch/err"; then
  fail "on-desktop succeeded with TMPDIR full"
fi
grep -- "no space left on $full/image-" "$scratch/err" || fail "no word of the space: $(cat -- "$scratch/err")"
grep -q -- "could not write $full/image-.*/image.ppm" "$scratch/err" || fail "the scratch file is not named"
[[ -z $(leftovers) ]] || fail "left on the tmpfs: $(leftovers)"

echo "==> the picture on the full file system, filled up"
echo "the earlier picture" >"$full/old.png"
cat /dev/zero >>"$full/filler" 2>/dev/null || true
if "$on_desktop" openbox glwindow "$full/old.png" 2>"$scratch/err" >/dev/null; then
  fail "on-desktop succeeded with the picture's file system full"
fi
grep -- "no space left on $full: could not write $full/old.png" "$scratch/err" ||
  fail "no word of the space: $(cat -- "$scratch/err")"
[[ $(head -c 100 -- "$full/old.png" | tr -d '\0') == "the earlier picture" ]] || fail "the earlier picture was changed"
[[ -z $(leftovers) ]] || fail "left on the tmpfs: $(leftovers)"

((failures == 0)) && echo "passed"
exit "$failures"
