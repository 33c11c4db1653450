# The Debian package: its name, version and library dependencies, exactly
# the files of an install under /usr, and a clean install and removal with
# dpkg in a private root (the system's own package database is not touched).
set -euo pipefail
cpack=$1 build=$2
. "$(dirname "$0")/lib.sh"

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = kavlist ] || fail "the package is not named kavlist"
depends=$(dpkg-deb -f "$deb" Depends)
libraries=(libc6 libstdc++6)
# kavlist's SQLite dump links the system's SQLite library.
objdump -p "$build/bin/kavlist" 2>/dev/null | grep -q 'NEEDED *libsqlite3' && libraries+=(libsqlite3-0)
for library in "${libraries[@]}"; do
  [[ $depends == *"$library "* ]] || fail "Depends does not name $library: $depends"
done

dpkg-deb -x "$deb" "$scratch/unpacked"
expect_installed "$scratch/unpacked/usr" "the package"

root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The private root has no libc6 of its own to satisfy the dependencies.
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-depends)
[ "$(id -u)" -eq 0 ] || dpkg_root+=(--force-not-root)
"${dpkg_root[@]}" -i "$deb" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg.log")"
expect_installed "$root/usr" "the installed package"
"$root/usr/bin/kav2csv" --version >/dev/null || fail "the packaged kav2csv does not run"
"$root/usr/bin/kavlist" --version >/dev/null || fail "the packaged kavlist does not run"
"${dpkg_root[@]}" -r kavlist >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$scratch/dpkg.log")"
left=$(cd "$root" && find . -mindepth 1 -not -path './var*')
[ -z "$left" ] || fail "dpkg -r left files behind: $left"
echo "package: $(basename "$deb"), installs and removes cleanly"
