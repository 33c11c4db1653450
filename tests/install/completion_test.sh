# The bash completion of kav2csv and mklist: what it offers where, and that
# it offers every option the tools' --help names.
set -euo pipefail
script=$(realpath "$1") bin=$(realpath "$2")
. "$(dirname "$0")/lib.sh"

# Completes the words given (the last one being typed), as bash would, and
# prints the offers sorted on one line.
complete_words() {
  bash -c '
    . "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    complete -p "$1" >/dev/null || exit 3
    fn=$(complete -p "$1" | sed -E "s/.*-F ([^ ]+).*/\1/")
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    if ((${#COMPREPLY[@]})); then printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "; fi
  ' "$script" "$@"
}

mkdir -p "$scratch/lists/spring" "$scratch/lists/summer"
: >"$scratch/people.csv"
cd "$scratch"
while IFS='|' read -r words expected; do
  read -r -a argv <<<"$words"
  argv=("${argv[@]/#\"\"/}")  # "" stands for a word not yet begun
  got=$(complete_words "${argv[@]}")
  [ "$got" = "$expected" ] || fail "completing '$words': '$got', expected '$expected'"
done <<'CASES'
kav2csv ""|fax mail
kav2csv fax --enc|--encoding
kav2csv fax --encoding ""|cp437 latin1 utf-8 utf-8-bom windows-1252
kav2csv fax --encoding = utf|utf-8 utf-8-bom
kav2csv fax -C lists/s|lists/spring lists/summer
kav2csv fax -o peo|people.csv
kav2csv fax --output = ""|- lists people.csv
kav2csv fax --dir|--directory
kav2csv fax --begin-zip ""|
mklist --csv p|people.csv
mklist --encoding ""|cp437 utf-8
mklist --tr|--truncate
mklist li|lists
CASES

for tool in kav2csv mklist; do
  offered=" $(complete_words "$tool" -) "
  options=$(help_options "$bin/$tool") || true
  [ -n "$options" ] || fail "$tool --help names no options"
  for option in $options; do
    [[ $offered == *" $option "* ]] || fail "the completion of $tool does not offer $option"
  done
done
echo "bash completion: every case offered as expected"
