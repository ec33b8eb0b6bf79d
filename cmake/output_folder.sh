# output_folder.sh, sourced by the scripts that write everything into an
# output folder they are given: take_output_folder is the one way they make
# or empty it.
#
# take_output_folder SCRIPT GIVEN KEPT...: sets out_dir to the absolute
# path of GIVEN, and leaves it an empty folder marked as SCRIPT's (a stamp
# file inside, .made-by-SCRIPT). It refuses, with the reason on standard
# error and status 2, an empty name; a folder that is, or holds, /, the home
# folder or any KEPT path (the source tree, an input); something that is
# not a folder; and a folder that holds anything but has no stamp of
# SCRIPT's. It empties only a folder that SCRIPT made before, and keeps the
# folder itself.
take_output_folder() {
  local script=$1 given=$2 kept
  shift 2
  local stamp=.made-by-$script
  refuse() {
    echo "$script: refusing the output folder '$given': $1" >&2
    exit 2
  }
  [[ -n $given ]] || refuse "the name is empty"
  out_dir=$(realpath -m -- "$given")
  for kept in "$@" / "${HOME:-}"; do
    [[ -n $kept ]] || continue
    kept=$(realpath -m -- "$kept")
    [[ $out_dir != "$kept" ]] || refuse "it is $kept, which $script never removes"
    [[ $kept != "${out_dir%/}"/* ]] || refuse "it holds $kept, which $script never removes"
  done
  if [[ -e $out_dir || -L $out_dir ]]; then
    [[ -d $out_dir ]] || refuse "it is not a folder"
    if [[ -f $out_dir/$stamp ]]; then
      find "$out_dir" -mindepth 1 -maxdepth 1 -exec rm -rf -- {} +
    elif [[ -n $(find "$out_dir" -mindepth 1 -maxdepth 1 -print -quit) ]]; then
      refuse "it holds files that $script did not make (it has no $stamp): give a new or an empty folder"
    fi
  fi
  mkdir -p -- "$out_dir"
  echo "made by $script, which empties this folder when it is given it again" >"$out_dir/$stamp"
}
