#!/usr/bin/env bash
# The layering of src/: a file includes headers of its own layer and of the
# layers below it, never above or beside it, and only the platform calls
# POSIX. Prints each breach as file:line and exits 1 if there is any.
#
#   tools/check_layers.sh [ROOT]    ROOT holds src/ (default: this repository)
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# Each layer and the layers it may include (its own first). The arrows:
# platform <- runtime <- values <- textfile, datafile <- console <- export;
# text files and data files are siblings; the redirector sees the platform.
declare -A may_include=(
  [platform]="platform"
  [runtime]="runtime platform"
  [values]="values runtime platform"
  [textfile]="textfile values runtime platform"
  [datafile]="datafile values runtime platform"
  [console]="console textfile datafile values runtime platform"
  [export]="export console textfile datafile values runtime platform"
  [redirector]="redirector platform"
)

# System headers that only src/platform may include: POSIX and terminfo.
posix='unistd\.h|fcntl\.h|sys/.*|termios\.h|signal\.h|csignal|poll\.h|dirent\.h|pthread\.h'
posix+='|spawn\.h|iconv\.h|langinfo\.h|term\.h|curses\.h|ncurses\.h|pwd\.h|grp\.h|dlfcn\.h'
posix+='|sched\.h|semaphore\.h|fnmatch\.h|glob\.h|libgen\.h|utime\.h|ftw\.h|arpa/.*|netinet/.*'

# Platform headers that carry POSIX themselves: the door of the platform and
# its tests (fault injection), never of the layers above.
platform_only=' platform/syscalls.h '

if [ ! -d "$root/src" ]; then
  echo "check_layers: no src/ under $root" >&2
  exit 2
fi

breaches=0
breach() {
  echo "$1: $2"
  breaches=$((breaches + 1))
}

while IFS= read -r -d '' file; do
  rel=${file#"$root"/}
  layer=${rel#src/}
  layer=${layer%%/*}
  allowed=${may_include[$layer]-}
  if [ -z "$allowed" ]; then
    breach "$rel" "folder '$layer' is not a layer of the table in tools/check_layers.sh"
    continue
  fi
  while IFS= read -r hit; do
    line=${hit%%:*}
    text=${hit#*:}
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      header=${BASH_REMATCH[1]}
      [[ $header == */* ]] || continue # beside the including file
      target=${header%%/*}
      if [ -z "${may_include[$target]-}" ]; then
        breach "$rel:$line" "includes \"$header\", which is in no layer"
      elif [[ " $allowed " != *" $target "* ]]; then
        breach "$rel:$line" "$layer includes \"$header\" of $target, which is not below it"
      elif [ "$layer" != platform ] && [[ $platform_only == *" $header "* ]]; then
        breach "$rel:$line" "$layer includes \"$header\"; only src/platform calls the system"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [ "$layer" != platform ] && [[ $header =~ ^($posix)$ ]]; then
        breach "$rel:$line" "$layer includes <$header>; only src/platform calls the system"
      fi
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$breaches" -gt 0 ]; then
  echo "check_layers: $breaches breach(es) of the layering" >&2
  exit 1
fi
