// The list as the dump sees it: one table per data file with a typed column
// for every field, and the cells of one record made from its stored bytes.
//
//   kavlist::TextCoding coding;  // code page 437 to UTF-8
//   std::string error;
//   if (!coding.open(kavlist::TextEncoding::utf8, error)) ...
//   kavlist::RowMaker rows(datafile::dbase_declaration(), {.deleted = true}, coding, 75);
//   sink.begin_table(rows.table(), error);
//   sink.row(rows.make(n, deleted, data, memo), error);
//
// Columns, in this order: `record` (the record number, the primary key);
// each field by its name without prefix (LONG as integer, strings as text
// with trailing blanks removed); beside a date field (DATSNT) its date as
// `DATSNT_DATE` ("1989-01-05", null for no date or a serial out of range);
// the memo as NOTES, its lines of memo width with trailing blanks removed,
// joined by a line feed, blank lines at its end dropped; and with deleted
// records included, `deleted`. One index per key, on its fields in key order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/declaration.h"
#include "kavlist/dump_sink.h"

namespace kavlist {

enum class TextEncoding : std::uint8_t {
    utf8,   // code page 437 converted to UTF-8
    cp437,  // the bytes as stored
};

// How the stored bytes of a text become the dump's bytes.
class TextCoding {
  public:
    // False with `error` set when the host cannot convert code page 437.
    bool open(TextEncoding encoding, std::string& error);
    TextEncoding encoding() const { return encoding_; }
    // The most bytes one stored byte becomes.
    std::size_t widest() const { return widest_; }
    // Writes the text of `bytes` at `out` (room for widest() per byte) and
    // gives the end of what it wrote.
    char* put(std::span<const std::uint8_t> bytes, char* out) const;

  private:
    struct Bytes {
        char b[4];
        std::uint8_t n;
    };
    TextEncoding encoding_ = TextEncoding::cp437;
    std::size_t widest_ = 1;
    std::array<Bytes, 256> map_{};
};

struct RowChoices {
    bool deleted = false;  // deleted records are dumped too, with the `deleted` column
};

// The table's name: the data file's name without its extension ("DBASE").
std::string table_name(const datafile::DataFileDeclaration& decl);

class RowMaker {
  public:
    // `memo_width`: bytes per memo line (the data file header's); 0 takes
    // the memo as one line.
    RowMaker(const datafile::DataFileDeclaration& decl, RowChoices choices,
             const TextCoding& coding, std::size_t memo_width);

    const Table& table() const { return table_; }
    // The cells of one record; valid until the next call. `data` is the
    // record data, `memo` the memo text (empty for a file without memo).
    std::span<const Value> make(std::uint32_t number, bool deleted,
                                std::span<const std::uint8_t> data,
                                std::span<const std::uint8_t> memo);

  private:
    enum class Source : std::uint8_t { record, integer, text, date, memo, deleted };
    struct Cell {
        Source source;
        std::uint8_t type = 0;  // of the field
        std::size_t offset = 0, length = 0;
    };
    // Each writes its text at `at` and gives the end of it.
    char* put_text(std::span<const std::uint8_t> bytes, char* at) const;
    char* put_memo(std::span<const std::uint8_t> memo, char* at) const;

    Table table_;
    std::vector<Cell> cells_;
    const TextCoding& coding_;
    std::size_t memo_width_;
    std::size_t memo_length_;  // the most memo text a row has room for
    // Every text of a row, back to back; made large enough for the longest
    // row once, so the cells' views stay put.
    std::string text_;
    std::vector<Value> values_;
};

}  // namespace kavlist
