#!/usr/bin/env bash
# check_reproducible.sh SOURCE_DIR OUT_DIR: builds the Debian package twice
# (build_debian_package.sh), the second time varied as Debian's
# reproducibility checks vary a build: another build path, the clock 400
# days on (faketime), another time zone, locale, umask, home, number of
# parallel jobs, host and domain name (in a UTS namespace of its own, where
# the system lets one be made), then compares the .deb files byte for byte.
# On a difference it prints diffoscope's account of it and fails.
set -euo pipefail
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
source_dir=$(realpath "$1")
out_dir=$(realpath -m "$2")
first=$out_dir/first
second=$out_dir/second/a/longer/build/path

rm -rf "$out_dir"
mkdir -p "$out_dir/home-first" "$out_dir/home-second" "$out_dir/locale"

# A locale unlike C.UTF-8 (decimal comma, another collation and date
# format), compiled into the build tree so that the system's own locales are
# left as they are.
echo "==> compiling the fr_CH.UTF-8 locale into $out_dir/locale"
localedef --no-archive -i fr_CH -f UTF-8 "$out_dir/locale/fr_CH.UTF-8"

echo "==> first build: $first, the clock as it is, TZ UTC, locale C.UTF-8, umask 022"
(
  umask 022
  env -u LANGUAGE -u LC_ALL HOME="$out_dir/home-first" TZ=UTC0 LANG=C.UTF-8 DEB_BUILD_OPTIONS=parallel=1 \
    "$here/build_debian_package.sh" "$source_dir" "$first"
)

# The second build, in a UTS namespace with other host and domain names
# where one can be made; without one it says so and keeps the host's.
names=(bash -c 'exec "$@"' names)
if unshare --uts true 2>/dev/null; then
  names=(unshare --uts bash -c 'hostname reproducible-second && domainname reproducible.invalid && exec "$@"' names)
  host_note="host name reproducible-second"
else
  host_note="the same host name (no UTS namespace may be made here)"
fi
echo "==> second build: $second, the clock 400 days on, TZ 14 hours east, locale fr_CH.UTF-8, umask 002," \
  "$(nproc) jobs, $host_note"
(
  umask 002
  "${names[@]}" env -u LANGUAGE HOME="$out_dir/home-second" TZ=REP-14 LOCPATH="$out_dir/locale" \
    LANG=fr_CH.UTF-8 LC_ALL=fr_CH.UTF-8 DEB_BUILD_OPTIONS="parallel=$(nproc)" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    faketime -f '+400d' "$here/build_debian_package.sh" "$source_dir" "$second"
)

# The clock was moved: the second build's date is a year or more after the
# first's.
build_date() { date -d "$(sed -n 's/^Build-Date: //p' "$1"/*.buildinfo)" +%s; }
if (($(build_date "$second") - $(build_date "$first") < 365 * 86400)); then
  echo "FAIL: faketime did not move the second build's clock" >&2
  exit 1
fi

status=0
shopt -s nullglob
debs=("$first"/*.deb)
((${#debs[@]} > 0)) || { echo "no .deb file from the first build" >&2; exit 1; }
for deb in "${debs[@]}"; do
  name=$(basename "$deb")
  other=$second/$name
  if [[ ! -f $other ]]; then
    echo "FAIL: the second build made no $name" >&2
    status=1
  elif cmp -s "$deb" "$other"; then
    echo "==> $name: the same bytes"
  else
    echo "FAIL: $name differs between the builds; diffoscope's account:" >&2
    diffoscope --text - "$deb" "$other" || true
    status=1
  fi
done
exit "$status"
