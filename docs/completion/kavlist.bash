# bash completion for kav2csv and mklist, the list tools' command lines.
# Installed under each command's name, so bash-completion loads it when
# either is first completed; sourcing it defines both.

# Sets cur and prev for the word being completed, reading `--opt=value` as
# the option `--opt` with `value` being typed (bash splits words at '=').
_kavlist_words() {
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
}

_kavlist_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen "$@" -- "$cur")
}

_kavlist_words_of() {
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
}

_kav2csv() {
  local cur prev
  COMPREPLY=()
  _kavlist_words
  case $prev in
    -o | --output) _kavlist_files -f; [[ -z $cur || $cur == - ]] && COMPREPLY+=(-); return ;;
    -C | --directory) _kavlist_files -d; return ;;
    --encoding) _kavlist_words_of "cp437 utf-8 utf-8-bom windows-1252 latin1"; return ;;
    --begin-zip | --end-zip | --date-sent | --media-code | --circulation | --freq-code | \
      --user4-code | --follow-up-code | --wait) return ;;
  esac
  if [[ $cur == -* ]]; then
    _kavlist_words_of "-o -C -q -h --output --directory --begin-zip --end-zip --date-sent --media-code
      --circulation --freq-code --user4-code --follow-up-code --header --encoding --wait --quiet --json
      --help --version"
    return
  fi
  _kavlist_words_of "fax mail"
}

_mklist() {
  local cur prev
  COMPREPLY=()
  _kavlist_words
  case $prev in
    --csv) _kavlist_files -f; [[ -z $cur || $cur == - ]] && COMPREPLY+=(-); return ;;
    --encoding) _kavlist_words_of "utf-8 cp437"; return ;;
    --synthetic | --seed) return ;;
  esac
  if [[ $cur == -* ]]; then
    _kavlist_words_of "-f -h --synthetic --seed --csv --encoding --truncate --ignore-extra --force --help
      --version"
    return
  fi
  _kavlist_files -d
}

complete -F _kav2csv kav2csv
complete -F _mklist mklist
