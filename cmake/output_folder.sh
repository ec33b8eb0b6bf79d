# output_folder.sh, sourced by the scripts that write everything into an
# output folder they are given: take_output_folder is the one way they make
# or empty it.
#
# take_output_folder SCRIPT GIVEN KEPT...: sets out_dir to the absolute
# path of GIVEN, and leaves it an empty folder marked as SCRIPT's (a stamp
# file inside, .made-by-SCRIPT, that names the folder's path and inode),
# locked for the rest of the caller's run. It refuses, with the reason on
# standard error and status 2, an empty name; a symbolic link; a folder
# that is, or holds, /, the home folder or any KEPT path (the source tree,
# an input); something that is not a folder; a folder that another run of
# SCRIPT holds (its lock); and a folder that holds anything but has no stamp
# of SCRIPT's made for it (a stamp copied from another folder names another
# folder). It empties only a folder that SCRIPT made before, and keeps the
# folder itself and its stamp while it empties it, so that a run stopped
# halfway leaves a folder that the next run takes.
take_output_folder() {
  local script=$1 given=$2 kept identity
  shift 2
  local stamp=.made-by-$script
  refuse() {
    echo "$script: refusing the output folder '$given': $1" >&2
    exit 2
  }
  [[ -n $given ]] || refuse "the name is empty"
  [[ ! -L ${given%/} ]] || refuse "it is a symbolic link (to $(readlink -- "${given%/}")): give the folder itself"
  out_dir=$(realpath -m -- "$given")
  for kept in "$@" / "${HOME:-}"; do
    [[ -n $kept ]] || continue
    kept=$(realpath -m -- "$kept")
    [[ $out_dir != "$kept" ]] || refuse "it is $kept, which $script never removes"
    [[ $kept != "${out_dir%/}"/* ]] || refuse "it holds $kept, which $script never removes"
  done
  [[ ! -e $out_dir || -d $out_dir ]] || refuse "it is not a folder"
  mkdir -p -- "$out_dir"
  # The lock is held on the folder itself, through a descriptor that the
  # caller keeps open until it ends.
  exec {output_folder_lock}<"$out_dir"
  flock -n "$output_folder_lock" || refuse "another run of $script is writing into it: wait for that one to end"
  # The folder's path and inode: a device's number may change at the next
  # boot, these stay.
  identity="made by $script for $out_dir (inode $(stat -c %i -- "$out_dir")), which it empties when it is given it again"
  if [[ -f $out_dir/$stamp && ! -L $out_dir/$stamp && $(<"$out_dir/$stamp") == "$identity" ]]; then
    find "$out_dir" -mindepth 1 -maxdepth 1 ! -name "$stamp" -exec rm -rf -- {} +
  elif [[ -f $out_dir/$stamp ]]; then
    refuse "its $stamp was not made for this folder (it was copied, or the folder was): remove the folder by hand"
  elif [[ -n $(find "$out_dir" -mindepth 1 -maxdepth 1 -print -quit) ]]; then
    refuse "it holds files that $script did not make (it has no $stamp): give a new or an empty folder"
  fi
  echo "$identity" >"$out_dir/$stamp"
}
