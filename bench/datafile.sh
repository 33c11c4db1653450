#!/usr/bin/env bash
# SET + NEXT over a 1,000,000-record list against cat of its DBASE.DAT and
# DBASE.MEM, with the reading's peak memory. The list is the one the export
# benchmark uses (mklist's synthetic data, seed 1, in bench-data beside the
# binaries); when it is not there yet it is made the same way, beside its
# place and moved in whole.
set -euo pipefail
bin=$(cd "$1" && pwd)
data="$bin/../bench-data/1000000"
if [ ! -f "$data/SYSTEM.K01" ]; then
  rm -rf "$data.building"
  mkdir -p "$data.building"
  "$bin/mklist" "$data.building" --synthetic 1000000 --seed 1 >/dev/null
  rm -rf "$data"
  mv "$data.building" "$data"
fi
"$bin/bench_datafile" 1000000 "$data"
