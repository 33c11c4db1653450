#!/usr/bin/env bash
# kav2csv and the run's own scan against cat of the list's two files, on a
# list of 1,000,000 records (built once into bench-data beside the binaries
# and reused), then kav2csv's peak at 10,000, 100,000 and 1,000,000 records.
# A second argument, rows or memory, runs only that part.
set -euo pipefail
bin=$(cd "$1" && pwd)
part=()
[ -n "${2:-}" ] && part=(--part "$2")
"$bin/bench_export" --data "$bin/../bench-data" --rounds 5 "${part[@]}"
