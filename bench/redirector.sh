#!/usr/bin/env bash
# qdr_out's copy to a file and to a printer port mapped to a file, against
# cat of the same print file.
set -euo pipefail
"$1/bench_redirector" --rounds 5
