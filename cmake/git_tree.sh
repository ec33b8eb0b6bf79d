# shellcheck shell=bash
# git_tree.sh, sourced by cmake/version.sh and cmake/build_debian_package.sh:
# how they read a git checkout without writing into it.
#
# work_tree_tree SOURCE_DIR OBJECTS: prints the hash of the tree that the
# files git tracks in SOURCE_DIR hold as they are in the work tree (its
# index's additions and removals included), as a commit of them would have
# it. Its objects go into OBJECTS, a new folder of the caller's, and the
# index into a copy there: nothing is added to the repository, which may be
# another user's or read-only (git may move an object's time on), and a
# stale index (a checkout that was copied or given to another user) is
# refreshed in the copy alone.
work_tree_tree() {
  local source_dir=$1 objects=$2 index repository_objects
  mkdir -p -- "$objects"
  index=$(git -C "$source_dir" rev-parse --path-format=absolute --git-path index)
  repository_objects=$(git -C "$source_dir" rev-parse --path-format=absolute --git-path objects)
  if [[ -f $index ]]; then
    cp -- "$index" "$objects/index"
  else
    GIT_INDEX_FILE=$objects/index git -C "$source_dir" read-tree HEAD
  fi
  GIT_INDEX_FILE=$objects/index GIT_OBJECT_DIRECTORY=$objects GIT_ALTERNATE_OBJECT_DIRECTORIES=$repository_objects \
    bash -c 'git -C "$1" add --update && git -C "$1" write-tree' work_tree_tree "$source_dir"
}
