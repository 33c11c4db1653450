# The bash completion of kav2csv, mklist and kavlist: what it offers where,
# and that it offers every option the tools' --help names (kavlist's: the
# program's own and each command's).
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
kavlist ""|check create dump rebuild-keys
kavlist --|--directory --help --version
kavlist -C lists/s|lists/spring lists/summer
kavlist -C lists/spring d|dump
kavlist --directory = lists/spring ch|check
kavlist -Clists re|rebuild-keys
kavlist check --j|--json
kavlist rebuild-keys --key ""|1 2 3 4 5 6 7 8
kavlist rebuild-keys --key = 3|3
kavlist dump --format ""|csv jsonl postgres sqlite
kavlist -C lists dump --format = s|sqlite
kavlist dump --encoding ""|cp437 utf-8
kavlist dump --table ""|dbase system
kavlist dump --format csv -o peo|people.csv
kavlist dump --del|--deleted
kavlist create --csv p|people.csv
kavlist create --encoding ""|cp437 utf-8
kavlist -C lists create --syn|--synthetic
kavlist create --v|
kavlist create li|lists
CASES

for tool in kav2csv mklist; do
  offered=" $(complete_words "$tool" -) "
  options=$(help_options "$bin/$tool") || true
  [ -n "$options" ] || fail "$tool --help names no options"
  for option in $options; do
    [[ $offered == *" $option "* ]] || fail "the completion of $tool does not offer $option"
  done
done

# kavlist: the program's options before the command, each command's after
# it; a command whose --help does not work yet is left to its own tests.
offered=" $(complete_words kavlist -) "
for option in $(help_options "$bin/kavlist"); do
  [[ $offered == *" $option "* ]] || fail "the completion of kavlist does not offer $option"
done
for command in create check rebuild-keys dump; do
  "$bin/kavlist" "$command" --help >/dev/null 2>&1 || continue
  offered=" $(complete_words kavlist "$command" -) "
  options=$(help_options "$bin/kavlist" "$command") || true
  [ -n "$options" ] || fail "kavlist $command --help names no options"
  for option in $options; do
    [[ $offered == *" $option "* ]] || fail "the completion of kavlist $command does not offer $option"
  done
done
echo "bash completion: every case offered as expected"
