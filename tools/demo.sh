#!/usr/bin/env bash
# The demo: a synthetic list of 1,000 records in build/demo (made once and
# reused), and kav2fx started there in this terminal.
set -euo pipefail
bin=$(cd "${1:?bin directory}" && pwd)
demo="$(dirname "$bin")/demo"
mkdir -p "$demo"
if [ ! -f "$demo/DBASE.DAT" ]; then
  "$bin/mklist" "$demo" --synthetic 1000 --seed 1
fi
cd "$demo"
exec "$bin/kav2fx"
