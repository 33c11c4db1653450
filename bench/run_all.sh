#!/usr/bin/env bash
# make bench: first one table of runs against their references, each pair
# taken in turn in the same run (the machine is shared and noisy, so the
# ratio is the figure, never the seconds), with the peak resident set of
# each run; then whether kav2csv still writes the bytes it wrote before
# (same_output.sh against the stored digests); then every other
# bench/<name>.sh with the benchmark binaries' directory.
set -euo pipefail
bin=$(cd "${1:?bin directory}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
status=0

"$bin/bench_export" --header
bash "$here/export.sh" "$bin" rows || status=1
bash "$here/redirector.sh" "$bin" || status=1
bash "$here/export.sh" "$bin" memory || status=1

echo
echo "== same_output: kav2csv over the 1,000,000-record list against the stored digests"
bash "$here/same_output.sh" --digests "$here/same_output.digests" "$bin/kav2csv" \
  "$bin/../bench-data/1000000" || status=1

shopt -s nullglob
for s in "$here"/*.sh; do
  case "$(basename "$s")" in
    run_all.sh | export.sh | redirector.sh | same_output.sh) continue ;;
  esac
  echo
  echo "== $(basename "$s" .sh)"
  bash "$s" "$bin" || status=1
done
exit "$status"
