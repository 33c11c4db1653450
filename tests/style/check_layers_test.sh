#!/usr/bin/env bash
# The layering check on small trees made here: a sound tree passes, and each
# kind of breach fails the check and is named with its file and line.
#
#   check_layers_test.sh CHECK_SCRIPT
set -euo pipefail

check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME FILE LINE...: a tree with one file of the given lines.
tree() {
  local dir=$work/$1 file=$2
  shift 2
  mkdir -p "$dir/src/$(dirname "$file")"
  printf '%s\n' "$@" >"$dir/src/$file"
}

# expect NAME pass|fail [TEXT]: the check on the tree, and TEXT in its report.
expect() {
  local name=$1 want=$2 text=${3:-} out rc=0
  out=$(bash "$check" "$work/$name" 2>&1) || rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -ne 1 ]; } ||
    [[ $out != *"$text"* ]]; then
    echo "FAIL $name: wanted $want${text:+ with '$text'}, got exit $rc:"
    echo "$out"
    failures=$((failures + 1))
  fi
}

tree sound datafile/open.cpp '#include "datafile/datafile.h"' '#include "values/values.h"' \
  '#include "runtime/runtime.h"' '#include "platform/clock.h"' '#include <vector>' \
  '#include "beside.h"' '// #include "console/console.h" in a comment is no include'
tree sound platform/files.cpp '#include <unistd.h>' '#include <sys/stat.h>' '#include <term.h>'
tree sound platform/terminal/terminal.cpp '#include "platform/syscalls.h"' '#include <termios.h>'
tree sound redirector/run.cpp '#include "platform/terminal/display.h"'
tree sound export/run.cpp '#include "console/program.h"' '#include "textfile/textfile.h"'
expect sound pass

tree upward runtime/runtime.cpp '#include <string>' '  #  include "console/console.h"'
expect upward fail 'src/runtime/runtime.cpp:2: runtime includes "console/console.h"'
tree sibling textfile/textfile.cpp '#include "datafile/datafile.h"'
expect sibling fail 'src/textfile/textfile.cpp:1'
tree redirector redirector/panel.h '#include "runtime/runtime.h"'
expect redirector fail 'src/redirector/panel.h:1'
tree export_below console/program.cpp '#include "export/interactive.h"'
expect export_below fail 'src/console/program.cpp:1'
tree outside export/batch.cpp '#include "mklist/mklist.h"'
expect outside fail 'in no layer'
tree syscalls runtime/runtime.cpp '#include "platform/dos_files.h"' '#include "platform/syscalls.h"'
expect syscalls fail 'src/runtime/runtime.cpp:2: runtime includes "platform/syscalls.h"'
tree unknown_folder newroom/a.cpp '#include <vector>'
expect unknown_folder fail "folder 'newroom'"

for header in unistd.h sys/stat.h termios.h signal.h poll.h dirent.h spawn.h langinfo.h term.h; do
  tree "posix_${header//\//_}" values/numbers.cpp '#include <cstdint>' "#include <$header>"
  expect "posix_${header//\//_}" fail "src/values/numbers.cpp:2: values includes <$header>"
done

mkdir -p "$work/empty"
rc=0
bash "$check" "$work/empty" >/dev/null 2>&1 || rc=$?
if [ $rc -ne 2 ]; then
  echo "FAIL empty: a root without src/ should exit 2, got $rc"
  failures=$((failures + 1))
fi

[ $failures -eq 0 ]
