#!/usr/bin/env bash
# Runs every bench/<name>.sh with the benchmark binaries' directory.
set -euo pipefail
bin=$(cd "${1:?bin directory}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for s in "$here"/*.sh; do
  [ "$(basename "$s")" = run_all.sh ] && continue
  echo "== $(basename "$s" .sh)"
  bash "$s" "$bin"
done
