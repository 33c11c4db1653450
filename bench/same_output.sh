#!/usr/bin/env bash
# Does a kav2csv still write the bytes it wrote before? Runs fax and mail
# over one list with a set of selections each (everything, a zip range, a
# media code, a circulation, a date sent, a frequency, a fourth user code, a
# follow-up code, and a combination that selects few) and says, for each,
# identical or differs.
#
#   same_output.sh REFERENCE_KAV2CSV KAV2CSV LIST_DIR
#       runs both binaries and compares their outputs byte for byte; a
#       difference is shown with cmp's first differing byte and line.
#   same_output.sh --build-ref REV KAV2CSV LIST_DIR
#       builds kav2csv of the git revision REV (main, say) in a temporary
#       worktree (Release, 4 jobs), compares against it, and removes it.
#   same_output.sh --digests FILE KAV2CSV LIST_DIR
#       compares the SHA-256 of each output with the one FILE holds for it;
#       without a reference output only the fact of a difference shows.
#   same_output.sh --write-digests FILE KAV2CSV LIST_DIR
#       writes FILE from this kav2csv's outputs.
#
# make bench uses the stored digests (bench/same_output.digests, written
# with the kav2csv of the day the speed-up work began, over the list of
# 1,000,000 records that the export benchmark builds with mklist's
# synthetic data, seed 1), so every run of the benchmarks says whether the
# output is still what it was without building a second tree. When it says
# differs, run it again with --build-ref against that revision to see where.
# A change to mklist's synthetic data changes every digest: write them anew
# from a reference build then, never from the build under test.
#
# Exit status: 0 all identical, 1 any difference, 2 a run failed or bad use.
set -euo pipefail

usage() {
  sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

mode=pair
case "${1:-}" in
  --build-ref) mode=build; ref_rev=${2:?revision}; shift 2 ;;
  --digests) mode=check; digests=${2:?digest file}; shift 2 ;;
  --write-digests) mode=write; digests=${2:?digest file}; shift 2 ;;
  -h|--help) usage ;;
esac
if [ "$mode" = pair ]; then
  [ $# -eq 3 ] || usage
  ref=$1; shift
else
  [ $# -eq 2 ] || usage
fi
new=$1
list=$2
[ -x "$new" ] || { echo "same_output: no program $new" >&2; exit 2; }
[ -f "$list/DBASE.DAT" ] || { echo "same_output: no DBASE.DAT in $list" >&2; exit 2; }

work=$(mktemp -d)
worktree=
cleanup() {
  if [ -n "$worktree" ]; then git -C "$repo" worktree remove --force "$worktree" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$mode" = build ]; then
  repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
  worktree=$work/ref
  git -C "$repo" worktree add --detach "$worktree" "$ref_rev" >/dev/null
  cmake -S "$worktree" -B "$worktree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAV_TESTS=OFF \
    >"$work/ref-build.log" 2>&1 &&
    cmake --build "$worktree/build" -j 4 --target kav2csv >>"$work/ref-build.log" 2>&1 || {
      echo "same_output: the build of $ref_rev failed:" >&2
      tail -20 "$work/ref-build.log" >&2
      exit 2
    }
  ref=$worktree/build/bin/kav2csv
  mode=pair
fi

# name|selections, the selections as kav2csv's options take them.
sets=(
  "everything|"
  "zip range|--begin-zip 10000 --end-zip 19999"
  "media code|--media-code TV"
  "circulation|--circulation 500"
  "date sent|--date-sent 3/15/1990"
  "frequency|--freq-code Q"
  "user code 4|--user4-code 123"
  "follow-up code|--follow-up-code VISIT"
  "few: zip, media, freq, follow-up|--begin-zip 30000 --end-zip 39999 --media-code WEB --freq-code M --follow-up-code CALL"
)

export_with() {  # binary variant selections output
  local selections
  read -r -a selections <<<"$3"
  "$1" "$2" --quiet -C "$list" -o "$4" "${selections[@]}"
}

if [ "$mode" = write ]; then
  {
    echo "# SHA-256 of kav2csv's output per variant and selection set over the list of"
    echo "# 1,000,000 records the export benchmark builds (mklist synthetic, seed 1);"
    echo "# written and read by bench/same_output.sh."
  } >"$digests"
fi
differs=0
for variant in fax mail; do
  for entry in "${sets[@]}"; do
    name=${entry%%|*}
    selections=${entry#*|}
    key="$variant $name"
    out=$work/new.txt
    if ! export_with "$new" "$variant" "$selections" "$out"; then
      echo "same_output: $new $variant ($name) failed" >&2
      exit 2
    fi
    lines=$(wc -l <"$out")
    sum=$(sha256sum "$out" | cut -d' ' -f1)
    case $mode in
      write)
        printf '%s|%s\n' "$key" "$sum" >>"$digests"
        verdict="digest written"
        ;;
      check)
        want=$(awk -F'|' -v k="$key" '$1 == k {print $2}' "$digests")
        if [ -z "$want" ]; then
          verdict="DIFFERS: no stored digest"
          differs=1
        elif [ "$want" = "$sum" ]; then
          verdict=identical
        else
          verdict="DIFFERS from the stored digest"
          differs=1
        fi
        ;;
      pair)
        if ! export_with "$ref" "$variant" "$selections" "$work/ref.txt"; then
          echo "same_output: $ref $variant ($name) failed" >&2
          exit 2
        fi
        if first=$(cd "$work" && cmp ref.txt new.txt 2>&1); then
          verdict=identical
        else
          verdict="DIFFERS: $first"
          differs=1
        fi
        ;;
    esac
    printf '  %-4s %-34s %9s lines  %s\n' "$variant" "$name" "$lines" "$verdict"
  done
done
exit "$differs"
