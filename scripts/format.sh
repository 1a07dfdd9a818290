#!/usr/bin/env bash
# Formats the C++ sources with clang-format-16 and the rules of .clang-format.
#   scripts/format.sh                  every tracked C++ file
#   scripts/format.sh FILE...          only these (other files are passed over)
#   scripts/format.sh --check [FILE...]  change nothing; fail if a file is not formatted
set -euo pipefail

clang_format=clang-format-16
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Written by a generator (tools/single-byte-tables) and kept as it writes it.
excluded=(
  src/core/single_byte_tables.cpp
)

if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format: $clang_format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

is_excluded() {
  local file="$1" path
  # A file given by hand may be relative to the current folder; compare from the root.
  path="$(realpath -m --relative-to="$root" "$file")"
  for skip in "${excluded[@]}"; do
    [ "$path" = "$skip" ] && return 0
  done
  return 1
}

files=()
if [ "$#" -eq 0 ]; then
  cd "$root"
  while IFS= read -r -d '' file; do
    is_excluded "$file" || files+=("$file")
  done < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc')
else
  for file in "$@"; do
    case "$file" in
      *.cpp | *.hpp | *.h | *.cc) ;;
      *) continue ;;
    esac
    if [ ! -f "$file" ]; then
      echo "format: no such file: $file" >&2
      exit 2
    fi
    is_excluded "$file" || files+=("$file")
  done
fi

[ "${#files[@]}" -gt 0 ] || exit 0

if [ "$check" -eq 1 ]; then
  if ! printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" --dry-run --Werror; then
    echo "format: the files above are not formatted; run scripts/format.sh" >&2
    exit 1
  fi
else
  printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" -i
fi
