#!/usr/bin/env bash
# SET + NEXT over a 1,000,000-record list against cat of its DBASE.DAT.
set -euo pipefail
"$1/bench_datafile" 1000000
