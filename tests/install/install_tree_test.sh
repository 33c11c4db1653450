# An install into a DESTDIR holds every file a user needs, and the installed
# mklist, kavlist and kav2csv work from there: they make a list (the same
# files under either name) and export it with the same bytes as the programs
# of the build.
set -euo pipefail
cmake=$1 build=$2 bin=$3
. "$(dirname "$0")/lib.sh"

root=$scratch/root
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" ||
  fail "cmake --install: $(cat "$scratch/install.log")"
expect_installed "$root/usr" "the install"

# Run from the install with nothing of the build on the way.
installed=$root/usr/bin
env -i PATH="$installed:/usr/bin:/bin" HOME="$scratch" mklist "$scratch/list" --synthetic 300 --seed 5 >/dev/null ||
  fail "the installed mklist did not make a list"
env -i PATH="$installed:/usr/bin:/bin" HOME="$scratch" kavlist -C "$scratch/list2" create --synthetic 300 --seed 5 >/dev/null ||
  fail "the installed kavlist did not make a list"
diff -r "$scratch/list" "$scratch/list2" >/dev/null || fail "kavlist create and mklist made different lists"
for variant in fax mail; do
  env -i PATH="$installed:/usr/bin:/bin" HOME="$scratch" \
    kav2csv "$variant" -C "$scratch/list" --quiet -o "$scratch/$variant.csv" ||
    fail "the installed kav2csv $variant failed"
  "$bin/kav2csv" "$variant" -C "$scratch/list" --quiet -o "$scratch/$variant-build.csv"
  [ -s "$scratch/$variant.csv" ] || fail "the installed kav2csv $variant wrote nothing"
  cmp -s "$scratch/$variant.csv" "$scratch/$variant-build.csv" ||
    fail "the installed kav2csv $variant wrote other bytes than the build's"
done

# man finds each page by its name in the installed tree.
for page in kav2fx kav2ml qdr_out kav2csv mklist kavlist; do
  MANWIDTH=80 man -M "$root/usr/share/man" -P cat "$page" 2>/dev/null | grep -q "^NAME" ||
    fail "man does not find $page in the installed tree"
done

# bash-completion loads a command's file by the command's name.
for command in kav2csv mklist kavlist; do
  bash -c ". '$root/usr/share/bash-completion/completions/$command' && complete -p $command" >/dev/null ||
    fail "the installed completion file of $command does not define its completion"
done
echo "install tree: complete, and its programs work"
