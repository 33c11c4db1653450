#!/usr/bin/env bash
# Formats the C++ sources of the tree with clang-format 14 and the repository's
# .clang-format, or with --check only reports the files that are not formatted
# (exit 1). Another clang-format can be named with CLANG_FORMAT.
#
#   tools/format.sh [--check] [ROOT]
set -euo pipefail

check=no
if [ "${1:-}" = --check ]; then
  check=yes
  shift
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
clang_format=${CLANG_FORMAT:-clang-format-14}

if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format: $clang_format not found (Debian: apt-get install clang-format-14)" >&2
  exit 2
fi

cd "$root"
mapfile -d '' files < <(find src tools tests fuzz bench -type f \
  \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "format: no sources under $root" >&2
  exit 2
fi

if [ "$check" = yes ]; then
  "$clang_format" --style=file --dry-run -Werror "${files[@]}"
else
  "$clang_format" --style=file -i "${files[@]}"
fi
