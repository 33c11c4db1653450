#!/usr/bin/env bash
# The export run's own scan-and-write, in a process of its own, over lists
# of 100,000 and 1,000,000 records, against cat of DBASE.DAT in the same run.
# The lists are built once into bench-data beside the binaries and reused.
set -euo pipefail
bin=$(cd "$1" && pwd)
"$bin/bench_export" --measure scan --data "$bin/../bench-data" --rounds 3 100000 1000000
