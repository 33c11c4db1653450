// What `kavlist dump` hands to each output format: the tables of the list
// with typed columns and indexes, then their rows. The reading side builds
// these from the list's declarations and records; each format turns them
// into its own bytes (an SQLite database, a psql script, CSV, JSON lines).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavlist {

enum class ColumnType : std::uint8_t {
    integer,  // a whole number (record numbers, LONG fields, date serials)
    text,     // text: UTF-8, or the stored code page 437 bytes with --encoding cp437
    date,     // an ISO date as text ("1989-01-05"); null for none
    boolean,  // the deleted flag
};

struct Column {
    std::string name;
    ColumnType type = ColumnType::text;
    bool primary_key = false;  // the record number
};

struct Index {
    std::string name;
    std::vector<std::string> columns;  // in key order
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<Index> indexes;
};

// One cell of a row; `kind` says which member holds it.
struct Value {
    enum class Kind : std::uint8_t { null, integer, text } kind = Kind::null;
    std::int64_t integer = 0;  // also a boolean: 0 or 1
    std::string_view text;     // valid until the row call returns

    static Value none() { return {}; }
    static Value number(std::int64_t n) { return {Kind::integer, n, {}}; }
    static Value string(std::string_view s) { return {Kind::text, 0, s}; }
};

// Where a text format's bytes go. The dump gives the format an output that
// writes standard output, or a file under a temporary name in the target's
// directory that takes the target's name only when the dump is complete.
class TextOut {
  public:
    virtual ~TextOut() = default;
    // False with `error` set when the bytes could not be written.
    virtual bool write(std::string_view bytes, std::string& error) = 0;
};

// One output format. The calls come in this order: for each table
// begin_table, row for each of its rows, end_table; then finish once. Any
// false (with `error` set) ends the dump; nothing after it is called, and
// the output is thrown away.
class DumpSink {
  public:
    virtual ~DumpSink() = default;
    virtual bool begin_table(const Table& table, std::string& error) = 0;
    virtual bool row(std::span<const Value> cells, std::string& error) = 0;
    virtual bool end_table(std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

}  // namespace kavlist
