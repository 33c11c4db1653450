# The package script, over stand-ins for dpkg, apt-get, sudo and id (the
# machine's own packages cannot be made missing on demand): it updates the
# package lists before installing what is missing, goes through sudo when
# it is not root, and without sudo stops with the line to run; `build` asks
# for the build group only. README shows the same list.
set -euo pipefail
deps=$1 readme=$2
. "$(dirname "$0")/lib.sh"

# A PATH of stand-ins only: dpkg reports MISSING as not installed, apt-get
# and sudo write what they were asked into the log.
setup() {
  local uid=$1 missing=$2 with_sudo=$3 fake=$scratch/fake
  rm -rf "$fake" && mkdir -p "$fake"
  : >"$scratch/log"
  ln -s "$(command -v env)" "$fake/env"
  printf '#!/bin/bash\necho %s\n' "$uid" >"$fake/id"
  printf '#!/bin/bash\nfor p in %s; do [ "$2" = "$p" ] && exit 1; done\nexit 0\n' "$missing" >"$fake/dpkg"
  printf '#!/bin/bash\necho "apt-get $*" >>%s\n' "$scratch/log" >"$fake/apt-get"
  if [ "$with_sudo" = yes ]; then
    printf '#!/bin/bash\necho "sudo" >>%s\nexec "$@"\n' "$scratch/log" >"$fake/sudo"
  fi
  chmod +x "$fake"/*
}
run_deps() { PATH=$scratch/fake "$(command -v bash)" "$deps" 2>"$scratch/err"; }

setup 0 "" no
run_deps || fail "nothing missing: exit $?"
[ ! -s "$scratch/log" ] || fail "nothing missing, yet: $(cat "$scratch/log")"

setup 0 "cmake tmux" no
run_deps || fail "as root: exit $?"
[ "$(cat "$scratch/log")" = "apt-get update -q
apt-get install -y -q cmake tmux" ] || fail "as root: $(cat "$scratch/log")"

setup 0 "cmake tmux" no
PATH=$scratch/fake "$(command -v bash)" "$deps" build 2>"$scratch/err" || fail "the build group: exit $?"
[ "$(cat "$scratch/log")" = "apt-get update -q
apt-get install -y -q cmake" ] || fail "the build group asked for: $(cat "$scratch/log")"

setup 1000 "mandoc" yes
run_deps || fail "through sudo: exit $?"
[ "$(cat "$scratch/log")" = "sudo
apt-get update -q
sudo
apt-get install -y -q mandoc" ] || fail "through sudo: $(cat "$scratch/log")"

setup 1000 "mandoc cups" no
if run_deps; then fail "without root or sudo the script went on"; fi
[ ! -s "$scratch/log" ] || fail "without root or sudo, yet: $(cat "$scratch/log")"
grep -qx "  apt-get update && apt-get install -y mandoc cups" "$scratch/err" ||
  fail "without root or sudo: no line to run in: $(cat "$scratch/err")"
grep -qxF "    $(bash "$deps" --list)" "$readme" || fail "README does not show the package list of $deps"
echo "deps script: installs what is missing, through sudo, or says what to run"
