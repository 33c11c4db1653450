#!/usr/bin/env bash
# SET + NEXT over a 1,000,000-record list against cat of its DBASE.DAT and
# DBASE.MEM. The list is built once with mklist into bench-data beside the
# binaries and reused, so the peak memory is the reading's own.
set -euo pipefail
bin=$(cd "$1" && pwd)
data="$bin/../bench-data/datafile-1000000"
if [ ! -f "$data/SYSTEM.K01" ]; then
  rm -rf "$data.building"
  mkdir -p "$data.building"
  "$bin/mklist" "$data.building" --synthetic 1000000 >/dev/null
  rm -rf "$data"
  mv "$data.building" "$data"
fi
"$bin/bench_datafile" 1000000 "$data"
