# The six manual pages: clean under mandoc's lint, rendered by man, and the
# pages of the command-line tools name every option their --help names
# (kavlist's: the program's own and each command's).
set -euo pipefail
mandir=$1 bin=$2
. "$(dirname "$0")/lib.sh"

for page in kav2fx kav2ml qdr_out kav2csv mklist kavlist; do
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

for tool in kav2csv mklist kavlist "kavlist create" "kavlist check" "kavlist rebuild-keys" "kavlist dump"; do
  read -r -a command <<<"$tool"
  # A command still without its own help is left to its own tests.
  [ ${#command[@]} -eq 1 ] || "$bin/kavlist" "${command[1]}" --help >/dev/null 2>&1 || continue
  options=$(help_options "$bin/${command[0]}" "${command[@]:1}") || true
  [ -n "$options" ] || fail "$tool --help names no options"
  for option in $options; do
    grep -qF -- "$option" "$scratch/${command[0]}.txt" || fail "${command[0]}.1 does not describe $option ($tool)"
  done
done
echo "manual pages: lint clean, rendered, every option described"
