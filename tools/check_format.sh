#!/usr/bin/env bash
# Checks that the project's C++ is formatted as .clang-format says.
#
#   tools/check_format.sh            every C++ file of src/ include/ platform/
#                                    tools/ tests/ bench/ python/src/
#   tools/check_format.sh PATH...    those files, or the C++ files under those
#                                    folders
#   tools/check_format.sh --fix ...  formats the files in place instead
#
# Prints each file that differs with its number of changed lines and exits 1
# when there is one; exits 0 when all are formatted, 2 on a usage error and 77
# when clang-format 14 is not installed (other versions format differently).
# CLANG_FORMAT names the program to use.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STYLE="$ROOT/.clang-format"

fix=0
if [[ ${1:-} == --fix ]]; then
  fix=1
  shift
fi

find_clang_format() {
  local c
  for c in "${CLANG_FORMAT:-}" clang-format-14 clang-format; do
    if [[ -n $c ]] && command -v "$c" > /dev/null 2>&1 && "$c" --version | grep -q 'version 14\.'; then
      echo "$c"
      return 0
    fi
  done
  return 1
}
if ! CF=$(find_clang_format); then
  echo "check_format: clang-format 14 not found (set CLANG_FORMAT)" >&2
  exit 77
fi
if [[ ! -f $STYLE ]]; then
  echo "check_format: $STYLE missing" >&2
  exit 2
fi

# The C++ files under the given paths; the OpenCL kernels are not checked.
list_files() {
  local p
  for p in "$@"; do
    if [[ -d $p ]]; then
      find "$p" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' \) | sort
    elif [[ -f $p ]]; then
      echo "$p"
    else
      echo "check_format: no such file or folder: $p" >&2
      return 2
    fi
  done
}

if [[ $# -eq 0 ]]; then
  cd "$ROOT"
  set -- src include platform tools tests bench python/src
fi
files=$(list_files "$@") || exit 2

formatted=$(mktemp)
trap 'rm -f "$formatted"' EXIT
bad=0
checked=0
while IFS= read -r f; do
  [[ -n $f ]] || continue
  checked=$((checked + 1))
  if [[ $fix -eq 1 ]]; then
    "$CF" --style="file:$STYLE" -i "$f"
    continue
  fi
  "$CF" --style="file:$STYLE" "$f" > "$formatted"
  if ! cmp -s "$f" "$formatted"; then
    changed=$(diff "$f" "$formatted" | grep -c '^<' || true)
    echo "$f: not formatted (${changed} lines change; tools/check_format.sh --fix $f)"
    bad=$((bad + 1))
  fi
done <<< "$files"

if [[ $fix -eq 1 ]]; then
  echo "check_format: formatted $checked files"
  exit 0
fi
if [[ $bad -gt 0 ]]; then
  echo "check_format: $bad of $checked files not formatted"
  exit 1
fi
echo "check_format: $checked files formatted"
