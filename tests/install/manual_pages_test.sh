# The five manual pages: clean under mandoc's lint, rendered by man, and the
# pages of the command-line tools name every option their --help names.
set -euo pipefail
mandir=$1 bin=$2
. "$(dirname "$0")/lib.sh"

for page in kav2fx kav2ml qdr_out kav2csv mklist; do
  source=$mandir/$page.1
  [ -f "$source" ] || fail "no manual page $source"
  lint=$(mandoc -T lint -W warning "$source" 2>&1) || fail "mandoc -T lint $page.1:
$lint"
  MANWIDTH=80 man -l "$source" >"$scratch/$page.txt" 2>"$scratch/$page.err" || fail "man -l $page.1 failed"
  [ ! -s "$scratch/$page.err" ] || fail "man -l $page.1: $(cat "$scratch/$page.err")"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" "$scratch/$page.txt" || fail "$page.1 has no $section section"
  done
done

for tool in kav2csv mklist; do
  options=$(help_options "$bin/$tool") || true
  [ -n "$options" ] || fail "$tool --help names no options"
  for option in $options; do
    grep -qF -- "$option" "$scratch/$tool.txt" || fail "$tool.1 does not describe $option"
  done
done
echo "manual pages: lint clean, rendered, every option described"
