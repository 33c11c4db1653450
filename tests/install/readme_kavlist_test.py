"""README's kavlist example, run as written: every `$ command` of the
section's indented blocks, on a fresh list in a directory of the test's own,
must print the lines the README shows under it.

The halt report's first two lines (the date and the host path as DOS sees
it) differ from run to run and are compared by their fixed part; psql
commands need a database server and are skipped with their output. The
example that shows a list in use runs with a dump of the list held open.

usage: readme_kavlist_test.py README BIN_DIR
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

EXAMPLE_DIR = "/tmp/lists"


def section(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index("### kavlist\n")
    return text[start:text.index("\n### ", start + 1)]


def complete(command):
    try:
        shlex.split(command)
        return True
    except ValueError:  # a quote still open: the command goes on
        return False


def examples(text):
    """(command, expected lines) for each `$ ` line of the indented blocks."""
    steps = []
    lines = [l[4:] for l in text.splitlines() if l.startswith("    ") or not l.strip()]
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            i += 1
            continue
        command = lines[i][2:]
        i += 1
        while not complete(command):
            command += "\n" + lines[i]
            i += 1
        expected = []
        while i < len(lines) and lines[i].strip() and not lines[i].startswith("$ "):
            expected.append(lines[i].rstrip())
            i += 1
        steps.append((command, expected))
    return steps


def same(got, want):
    if want.startswith("RUNTIME Version "):  # then the date and time of the halt
        return got.startswith(" ".join(want.split()[:5]))
    if want.startswith("C:\\"):  # the list's directory as DOS names it
        return got.startswith("C:\\") and got.split("\\")[-2:] == want.split("\\")[-2:]
    return got == want


def main():
    readme, bin_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    missing = [p for p in ("sqlite3", "python3", "truncate") if shutil.which(p) is None]
    if missing:
        sys.exit(f"FAIL: needs {' '.join(missing)} on PATH")
    steps = examples(section(readme))
    if not steps:
        sys.exit("FAIL: README's kavlist section shows no command")
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], LC_ALL="C.UTF-8")
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "lists")
        status, holder = 0, None
        for command, expected in steps:
            # The example's first command makes its directory and goes there.
            cwd = home if os.path.isdir(home) else scratch
            if command.startswith("psql"):
                continue
            if command == "echo $?":
                got = [str(status)]
            else:
                run = command.replace(EXAMPLE_DIR, home)
                if any("in use by another program" in l for l in expected):
                    # A dump into a pipe nobody reads holds the list open.
                    dump = [os.path.join(bin_dir, "kavlist"), "-C", "demo", "dump", "--format", "jsonl"]
                    holder = subprocess.Popen(dump, cwd=cwd, env=env, stdout=subprocess.PIPE)
                    holder.stdout.read(1)
                r = subprocess.run(["bash", "-c", run], cwd=cwd, env=env, input=b"",
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                status = r.returncode
                if holder:
                    holder.kill()
                    holder.wait()
                    holder = None
                text = r.stdout.decode("utf-8", "replace").replace(home, EXAMPLE_DIR)
                got = [l.rstrip() for l in text.splitlines()]
            if len(got) != len(expected) or not all(map(same, got, expected)):
                problems.append(f"$ {command}\n  README shows:\n    " + "\n    ".join(expected) +
                                "\n  the program printed:\n    " + "\n    ".join(got))
    if problems:
        sys.exit("FAIL: README's kavlist example differs from the program:\n" + "\n".join(problems))
    print(f"README's kavlist example: {len(steps)} commands, output as shown")


if __name__ == "__main__":
    main()
