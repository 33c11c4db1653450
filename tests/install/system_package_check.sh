# The Debian package on the machine itself, for CI (root only): dpkg -i
# installs it with its dependencies satisfied, the installed tools make and
# export a list and their pages and completion are found, and dpkg -r takes
# every file away again.
set -euo pipefail
deb=$1
. "$(dirname "$0")/lib.sh"

[ "$(id -u)" -eq 0 ] || fail "installing a package on the system needs root"
dpkg -s kavlist >/dev/null 2>&1 && fail "kavlist is installed already; this check would remove it"
trap 'dpkg -r kavlist >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg.log")"
files=$(dpkg -L kavlist)
for f in $installed_files; do
  grep -qx "/usr/$f" <<<"$files" || fail "dpkg -L kavlist does not list /usr/$f"
done
env -i PATH=/usr/bin:/bin mklist "$scratch/list" --synthetic 100 >/dev/null || fail "the installed mklist failed"
env -i PATH=/usr/bin:/bin kavlist -C "$scratch/list2" create --synthetic 100 >/dev/null ||
  fail "the installed kavlist failed"
env -i PATH=/usr/bin:/bin kav2csv fax -C "$scratch/list" --quiet -o "$scratch/fax.csv" ||
  fail "the installed kav2csv failed"
[ -s "$scratch/fax.csv" ] || fail "the installed kav2csv wrote nothing"
for page in kav2fx kav2ml qdr_out kav2csv mklist kavlist; do
  man -w "$page" >/dev/null 2>&1 || fail "man does not find $page"
done

dpkg -r kavlist >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$scratch/dpkg.log")"
for f in $installed_files; do
  [ ! -e "/usr/$f" ] || fail "dpkg -r left /usr/$f"
done
echo "system package: dpkg -i and dpkg -r, clean"
