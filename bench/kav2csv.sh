#!/usr/bin/env bash
# kav2csv as a whole process over the same lists as the export benchmark,
# against cat of DBASE.DAT in the same run; its output is checked against
# the in-process scan's.
set -euo pipefail
bin=$(cd "$1" && pwd)
"$bin/bench_export" --measure kav2csv --kav2csv "$bin/kav2csv" --data "$bin/../bench-data" --rounds 3 \
  100000 1000000
