# Shared by the install tests: failing with a reason, a private scratch
# directory, and the files an install must hold (relative to the prefix).
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

installed_files="bin/kav2csv
bin/kav2fx
bin/kav2ml
bin/kavlist
bin/mklist
bin/qdr_out
share/bash-completion/completions/kav2csv
share/bash-completion/completions/kavlist
share/bash-completion/completions/mklist
share/doc/kavlist/README.md
share/man/man1/kav2csv.1
share/man/man1/kav2fx.1
share/man/man1/kav2ml.1
share/man/man1/kavlist.1
share/man/man1/mklist.1
share/man/man1/qdr_out.1"

# Checks that the files under PREFIX are exactly the installed ones.
expect_installed() {
  local prefix=$1 what=$2 found
  found=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
  [ "$found" = "$installed_files" ] ||
    fail "$what holds other files than an install should:
$(diff <(echo "$installed_files") <(echo "$found"))"
}

# The long options a tool's --help lists (the tool and its command words as
# arguments): those of its usage line and of its indented option lines (not
# an option named in a sentence of prose).
help_options() {
  "$@" --help 2>&1 | grep -E '^(usage:|[[:space:]]+-)' | grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u
}
