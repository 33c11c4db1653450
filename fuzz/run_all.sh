#!/usr/bin/env bash
# Runs every built fuzz target for FUZZ_SECONDS from its seed corpus.
set -euo pipefail
bin=${1:?bin directory}
secs=${FUZZ_SECONDS:-30}
here=$(cd "$(dirname "$0")" && pwd)
status=0
shopt -s nullglob
for f in "$bin"/fuzz_*; do
  name=$(basename "$f")
  corpus=$(mktemp -d)
  seeds="$here/seeds/${name#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "== $name for ${secs}s"
  if ! "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$corpus" 2>"$corpus.log"; then
    tail -50 "$corpus.log"; status=1
  else
    grep -E '^#[0-9]+.*(DONE|pulse)' "$corpus.log" | tail -1 || true
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit $status
