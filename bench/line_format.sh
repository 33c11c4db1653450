#!/usr/bin/env bash
# The comma-delimited writer alone: nanoseconds per line of the exports'
# records, in each width of blocks the CPU offers and field by field.
set -euo pipefail
bin=$(cd "$1" && pwd)
"$bin/bench_line_format"
