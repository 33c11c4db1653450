# bash completion for kavlist, kav2csv and mklist, the list tools' command
# lines. Installed under each command's name, so bash-completion loads it
# when any of them is first completed; sourcing it defines all three.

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

# The options of making a list, under either name; $1 adds the options only
# that name has.
_kavlist_create() {
  case $prev in
    --csv) _kavlist_files -f; [[ -z $cur || $cur == - ]] && COMPREPLY+=(-); return ;;
    --encoding) _kavlist_words_of "utf-8 cp437"; return ;;
    --synthetic | --seed) return ;;
  esac
  if [[ $cur == -* ]]; then
    _kavlist_words_of "-f -h --synthetic --seed --csv --encoding --truncate --ignore-extra --force --help $1"
    return
  fi
  _kavlist_files -d
}

_mklist() {
  local cur prev
  COMPREPLY=()
  _kavlist_words
  _kavlist_create --version
}

_kavlist() {
  local cur prev command= i
  COMPREPLY=()
  _kavlist_words
  # The command is the first word that is neither an option of the program
  # nor -C's directory.
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -C | --directory) ((i++)); [[ ${COMP_WORDS[i]:-} == = ]] && ((i++)) ;;
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  case $command in
    "")
      case $prev in
        -C | --directory) _kavlist_files -d; return ;;
      esac
      if [[ $cur == -* ]]; then
        _kavlist_words_of "-C -h --directory --help --version"
      else
        _kavlist_words_of "create check rebuild-keys dump"
      fi
      ;;
    create) _kavlist_create ;;
    check) [[ $cur == -* ]] && _kavlist_words_of "-h --json --help" ;;
    rebuild-keys)
      case $prev in
        --key) _kavlist_words_of "1 2 3 4 5 6 7 8"; return ;;
      esac
      [[ $cur == -* ]] && _kavlist_words_of "-h --key --help"
      ;;
    dump)
      case $prev in
        --format) _kavlist_words_of "sqlite postgres csv jsonl"; return ;;
        --encoding) _kavlist_words_of "utf-8 cp437"; return ;;
        --table) _kavlist_words_of "dbase system"; return ;;
        -o | --output) _kavlist_files -f; [[ -z $cur || $cur == - ]] && COMPREPLY+=(-); return ;;
      esac
      [[ $cur == -* ]] && _kavlist_words_of "-o -h --format --output --deleted --encoding --table --help"
      ;;
  esac
  return 0
}

complete -F _kav2csv kav2csv
complete -F _mklist mklist
complete -F _kavlist kavlist
