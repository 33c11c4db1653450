#!/usr/bin/env bash
# mklist's memory and time over a CSV of 10,000 and of 1,000,000 rows (UTF-8,
# quoted names with commas, memos in a fifth of the rows): the peak resident
# set must not grow with the rows, because the CSV is read as a stream and
# the keys are sorted in bounded runs.
set -euo pipefail
bin=$(cd "$1" && pwd)
if [ ! -x /usr/bin/time ]; then
  echo "mklist bench: /usr/bin/time is needed (Debian package time)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

csv_of() {
  awk -v n="$1" 'BEGIN {
    srand(7);
    print "NAME,ADD,CITY,ST,ZIP,FAX,U1,U2,DATSNT,FC,DELETED,MEMO";
    split("M\xc3\xbcller Jos\xc3\xa9,Smith Ann,Ca\xc3\xb1o Pe\xc3\xb1a,Lee Bo", names, ",");
    for (i = 1; i <= n; i++) {
      memo = (i % 5 == 0) ? sprintf("\"call back, ask for %d\"", i) : "";
      printf "\"%s, %d\",%d MAIN ST,SALEM,NY,%05d,555 %03d-%04d,AB,%d,%d/%d/19%02d,CALL,%s,%s\n",
        names[1 + i % 4], i, i % 9999, int(rand() * 100000), i % 1000, i % 10000, i % 500,
        1 + i % 12, 1 + i % 28, 80 + i % 20, (i % 40 == 0) ? "Y" : "", memo;
    }
  }' > "$2"
}

printf '%-10s %10s %10s %14s\n' rows seconds "peak KiB" "CSV MiB"
for rows in 10000 100000 1000000; do
  csv_of "$rows" "$work/in.csv"
  rm -rf "$work/list"
  /usr/bin/time -v -o "$work/time" "$bin/mklist" "$work/list" --csv "$work/in.csv" > /dev/null
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  size=$(( $(stat -c %s "$work/in.csv") / 1048576 ))
  printf '%-10s %10s %10s %14s\n' "$rows" "$wall" "$peak" "$size"
done

# Past a million the peak stays where it is: synthetic lists of 1 and 3 million.
for rows in 1000000 3000000; do
  rm -rf "$work/list"
  /usr/bin/time -v -o "$work/time" "$bin/mklist" "$work/list" --synthetic "$rows" > /dev/null
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  printf '%-10s %10s %10s %14s\n' "$rows" "$wall" "$peak" synthetic
done
