#!/usr/bin/env bash
# The Debian packages this project needs, in one list of two groups: what
# building needs (all that `make demo` asks for), and what the tests, fuzzing,
# benchmarks and the package need besides. Installs whatever is missing: as
# root directly, else through sudo where there is one; otherwise stops with
# the line to run. Used by the Makefile and by CI.
#
#   tools/deps.sh          both groups
#   tools/deps.sh build    the build group only
#   tools/deps.sh --list   print both groups
set -euo pipefail

build_packages=(
  g++ make cmake ninja-build   # the build
  libncurses-dev               # terminfo, for the terminal's line-drawing set
  libgtest-dev libgmock-dev    # the configure step finds GoogleTest
  libsqlite3-dev               # kavlist's SQLite dump links the library
)
test_packages=(
  tmux                         # end-to-end tests in a real terminal
  clang libclang-rt-14-dev     # the fuzz targets
  clang-format-14              # `make format` and the format check
  libbenchmark-dev time        # the benchmarks, with their peak memory
  mandoc man-db                # lint and rendering of the manual pages
  cups cups-client             # the spooler test (a private cupsd)
  dpkg-dev                     # the Debian package's library dependencies
  sqlite3 postgresql python3   # real clients read kavlist's dumps back
)

case "${1:-}" in
  --list)
    echo "${build_packages[*]} ${test_packages[*]}"
    exit 0
    ;;
  build) packages=("${build_packages[@]}") ;;
  "") packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: tools/deps.sh [build | --list]" >&2
    exit 1
    ;;
esac

if ! command -v dpkg >/dev/null 2>&1; then
  echo "deps: not a Debian system; install the equivalents of: ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "deps: missing packages; as root, run:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}" >&2
# A fresh machine has no package lists yet; the install needs them.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
