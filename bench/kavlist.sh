#!/usr/bin/env bash
# kavlist's time and peak memory on a list of 1,000,000 records: check (plain
# and --json), rebuild-keys (on a copy of the list) and a dump in every
# format, each against its limit (seconds, and 32 MiB of peak resident set
# for all of them). The list is made once and kept under the build directory
# (KAVLIST_BENCH_RECORDS sets another size). A command that fails is shown
# with its message and the others still run.
set -euo pipefail
bin=$(cd "${1:?bin directory}" && pwd)
if [ ! -x /usr/bin/time ]; then
  echo "kavlist bench: /usr/bin/time is needed (Debian package time)" >&2
  exit 1
fi
records=${KAVLIST_BENCH_RECORDS:-1000000}
list=$(dirname "$bin")/kavlist-bench/list-$records
if [ ! -f "$list/DBASE.K08" ] || [ ! -f "$list/SYSTEM.K01" ]; then
  rm -rf "$list"
  "$bin/kavlist" -C "$list" create --synthetic "$records" >/dev/null
fi
work=$(mktemp -d "$(dirname "$list")/run-XXXXXX")
trap 'rm -rf "$work"' EXIT

memory_limit=32768  # KiB
failures=0
printf '%-22s %9s %7s %10s %9s  %s\n' command seconds limit "peak KiB" limit ""
# measure NAME SECONDS_LIMIT DIR ARGS...: one run of kavlist -C DIR ARGS.
measure() {
  local name=$1 limit=$2 dir=$3 status=0
  shift 3
  /usr/bin/time -f '%e %M' -o "$work/time" "$bin/kavlist" -C "$dir" "$@" \
    >"$work/out" 2>"$work/err" || status=$?
  # check's 3 means damage found: the run itself went through.
  if [ "$status" -ne 0 ] && ! { [ "$status" -eq 3 ] && [ "$1" = check ]; }; then
    printf '%-22s %s\n' "$name" "failed (exit $status): $(head -n 1 "$work/err")"
    failures=$((failures + 1))
    return 0
  fi
  local seconds peak verdict=ok
  # GNU time puts a line on a non-zero status first; the figures are last.
  read -r seconds peak < <(tail -n 1 "$work/time")
  awk -v s="$seconds" -v l="$limit" 'BEGIN { exit !(s > l) }' && verdict=OVER
  [ "$peak" -gt "$memory_limit" ] && verdict=OVER
  [ "$status" -eq 3 ] && verdict="$verdict (found damage)"
  printf '%-22s %9s %7s %10s %9s  %s\n' "$name" "$seconds" "$limit" "$peak" "$memory_limit" "$verdict"
  [ "$verdict" = ok ] || failures=$((failures + 1))
}

measure check 5 "$list" check
measure "check --json" 5 "$list" check --json
cp -a "$list" "$work/copy"
measure rebuild-keys 3 "$work/copy" rebuild-keys
rm -rf "$work/copy"
measure "dump sqlite" 10 "$list" dump --format sqlite -o "$work/list.db"
rm -f "$work/list.db"
for format in postgres csv jsonl; do
  measure "dump $format" 3 "$list" dump --format "$format" -o "$work/dump.$format"
  rm -f "$work/dump.$format"
done
echo "kavlist bench: $records records, $failures of 7 failed or over a limit"
