#!/usr/bin/env bash
# The demo: a synthetic list of 1,000 records in build/demo (made once and
# reused), and kav2fx started there in this terminal. A typed output name
# without a drive lands in that directory, which is said at the end.
set -euo pipefail
bin=$(cd "${1:?bin directory}" && pwd)
demo="$(dirname "$bin")/demo"
mkdir -p "$demo"
if [ ! -f "$demo/DBASE.DAT" ]; then
  "$bin/kavlist" -C "$demo" create --synthetic 1000 --seed 1
fi
cd "$demo"
status=0
"$bin/kav2fx" || status=$?
echo "The demo's output files are in $demo"
exit "$status"
