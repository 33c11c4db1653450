#!/usr/bin/env python3
"""Reads a dump of a list with a client of its own format (the csv and json
modules, the sqlite3 command) and compares every row with the rows this
script makes itself from the list's stored bytes.

The list is described by a JSON file the test writes: per table its fields
(name without prefix, type, offset, length), its memo (name, width) and its
records (number, deleted flag, the record data and memo text in hex).

  dump_check.py --format csv --dump out.csv --list list.json --table DBASE
  dump_check.py --format sqlite --dump out.db --list list.json

Exit 0 when every row matches, 1 with the differences on stderr.
"""
import argparse
import csv
import datetime
import json
import subprocess
import sys

LONG, STRING, PICTURE_STRING = 1, 3, 4
DATE_FIELDS = {"DATSNT"}
FIRST_DAY = datetime.date(1801, 1, 1)  # day number 4


def text_of(raw, cp437):
    raw = raw.rstrip(b" ")
    return raw if cp437 else raw.decode("cp437")


def iso_date(serial):
    if serial < 4 or serial > 109211:
        return None
    return (FIRST_DAY + datetime.timedelta(days=serial - 4)).isoformat()


def memo_of(raw, width, cp437):
    lines = [raw[i:i + width].rstrip(b" ") for i in range(0, len(raw), width)]
    while lines and not lines[-1]:
        lines.pop()
    joined = b"\n".join(lines)
    return joined if cp437 else joined.decode("cp437")


def expected_table(table, cp437, deleted):
    """Column names and rows (lists of Python values) the dump must hold."""
    columns = ["record"]
    for f in table["fields"]:
        columns.append(f["name"])
        if f["name"] in DATE_FIELDS:
            columns.append(f["name"] + "_DATE")
    if table.get("memo"):
        columns.append(table["memo"]["name"])
    if deleted:
        columns.append("deleted")
    rows = []
    for r in table["records"]:
        if r["deleted"] and not deleted:
            continue
        data = bytes.fromhex(r["data"])
        row = [r["number"]]
        for f in table["fields"]:
            raw = data[f["offset"]:f["offset"] + f["length"]]
            if f["type"] == LONG:
                n = int.from_bytes(raw, "little", signed=True)
                row.append(n)
                if f["name"] in DATE_FIELDS:
                    date = iso_date(n)
                    row.append(date.encode() if cp437 and date else date)
            else:
                row.append(text_of(raw, cp437))
        if table.get("memo"):
            memo = b"" if r["deleted"] else bytes.fromhex(r["memo"])
            row.append(memo_of(memo, table["memo"]["width"], cp437))
        if deleted:
            row.append(bool(r["deleted"]))
        rows.append(row)
    return columns, rows


def as_bytes(value):
    """A text the client gave back as the bytes it stands for, one per code point."""
    return value.encode("latin-1") if isinstance(value, str) else value


def read_csv(path, cp437):
    with open(path, "rb") as f:
        raw = f.read()
    problems = []
    if not raw.endswith(b"\r\n"):
        problems.append("the file does not end with CR LF")
    text = raw.decode("latin-1" if cp437 else "utf-8")
    with open(path, newline="", encoding="latin-1" if cp437 else "utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    if rows and not text.startswith(",".join(rows[0]) + "\r\n"):
        problems.append("the header row does not end with CR LF")
    return rows, problems


def csv_cell(value, cp437):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return value


def compare(what, got, want, problems):
    if got != want:
        problems.append(f"{what}: got {got!r}, want {want!r}")


def check_csv(args, columns, rows):
    got, problems = read_csv(args.dump, args.cp437)
    if not got:
        return ["the file is empty"]
    compare("header", got[0], columns, problems)
    compare("row count", len(got) - 1, len(rows), problems)
    for g, w in zip(got[1:], rows):
        want = [csv_cell(v, args.cp437) for v in w]
        if args.cp437:
            g = [as_bytes(c) for c in g]
            want = [c if isinstance(c, bytes) else c.encode("ascii") for c in want]
        compare(f"record {w[0]}", g, want, problems)
    return problems


def check_jsonl(args, columns, rows):
    problems = []
    with open(args.dump, "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    else:
        problems.append("the last line does not end with a line feed")
    compare("row count", len(lines), len(rows), problems)
    for line, w in zip(lines, rows):
        obj = json.loads(line.decode("ascii" if args.cp437 else "utf-8"))
        compare(f"record {w[0]} keys", list(obj.keys()), columns, problems)
        got = [as_bytes(v) if args.cp437 else v for v in obj.values()]
        compare(f"record {w[0]}", got, w, problems)
    return problems


def sqlite_rows(db, table):
    out = subprocess.run(["sqlite3", "-json", db, f'SELECT * FROM "{table}" ORDER BY 1'],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out) if out.strip() else []


def check_sqlite(args, tables):
    problems = []
    for name, (columns, rows) in tables.items():
        got = sqlite_rows(args.dump, name)
        compare(f"{name} row count", len(got), len(rows), problems)
        for g, w in zip(got, rows):
            compare(f"{name} record {w[0]} columns", list(g.keys()), columns, problems)
            want = [int(v) if isinstance(v, bool) else v for v in w]
            compare(f"{name} record {w[0]}", list(g.values()), want, problems)
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--format", required=True, choices=["csv", "jsonl", "sqlite"])
    p.add_argument("--dump", required=True)
    p.add_argument("--list", required=True)
    p.add_argument("--table", default="DBASE")
    p.add_argument("--cp437", action="store_true")
    p.add_argument("--deleted", action="store_true")
    args = p.parse_args()
    with open(args.list) as f:
        listing = json.load(f)
    tables = {name: expected_table(t, args.cp437, args.deleted) for name, t in listing.items()}
    if args.format == "sqlite":
        problems = check_sqlite(args, tables)
    else:
        check = check_csv if args.format == "csv" else check_jsonl
        problems = check(args, *tables[args.table])
    for line in problems[:20]:
        print(line, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
