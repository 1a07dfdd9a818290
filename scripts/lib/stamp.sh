# Stamps: a hash of everything a step's result was made from, kept beside that result,
# so that a later run redoes the step only when one of its inputs changed.

# stamp_of PATH...: one hash over the names and contents of the files given and of every
# file below the folders given. Prints "none" for a path that does not exist, so that a
# file appearing or going away changes the hash too.
stamp_of() {
  local path
  for path in "$@"; do
    if [ -d "$path" ]; then
      find "$path" -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
    elif [ -f "$path" ]; then
      sha256sum "$path"
    else
      echo "none $path"
    fi
  done | sha256sum | cut -d' ' -f1
}

# stamp_current FILE TEXT: whether FILE holds exactly TEXT.
stamp_current() {
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]
}
