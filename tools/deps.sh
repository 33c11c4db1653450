#!/usr/bin/env bash
# The Debian packages this project needs to build, test, fuzz, benchmark and
# package, in one list. Installs whatever is missing: as root directly, else
# through sudo where there is one; otherwise stops with the line to run.
# Used by the Makefile (every target that builds) and by CI.
set -euo pipefail

packages=(
  g++ make cmake ninja-build   # the build
  libncurses-dev               # terminfo, for the terminal's line-drawing set
  libgtest-dev libgmock-dev    # unit tests
  tmux                         # end-to-end tests in a real terminal
  clang libclang-rt-14-dev     # the fuzz targets
  libbenchmark-dev             # the benchmarks
  mandoc man-db                # lint and rendering of the manual pages
  cups cups-client             # the spooler test (a private cupsd)
  dpkg-dev                     # the Debian package's library dependencies
)

if [ "${1:-}" = "--list" ]; then
  echo "${packages[*]}"
  exit 0
fi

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
