#!/usr/bin/env bash
# The redirector's copy to a file against cat of the same 100 MB file.
set -euo pipefail
"$1/bench_redirector"
