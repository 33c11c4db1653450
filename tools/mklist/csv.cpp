// The list builder's CSV reader: rows read one at a time from a stream,
// text converted to the list's code page 437, every value checked against
// its field before anything is written.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "mklist/mklist.h"
#include "platform/text_encoding.h"
#include "values/picture.h"

namespace mklist {

using namespace datafile;

namespace {

// Used for header names and for the values of the DELETED column, which are therefore matched
// without regard to case.
std::string upper(std::string_view s) {
    static const runtime::OptionsTable table;  // the default case mapping
    return table.upper(s);
}

// Strips spaces only, not tabs. The result is a view into `s`, so the text behind it has to
// outlive it; text of nothing but spaces gives an empty view.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::size_t length_without_trailing_blanks(std::string_view s) {
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? 0 : end + 1;
}

// Comma-separated cells with double-quote quoting ("" inside quotes is one
// quote; a quoted cell may hold commas and line ends), read from a source
// in blocks.
class CsvRows {
  public:
    // Keeps a reference to the source, which must outlive this object.
    CsvRows(const CsvSource& source, bool skip_bom) : source_(source), skip_bom_(skip_bom) {}

    enum class Result { row, end, failed };

    // The next row's cells; `row()` is its number, counted from 1.
    Result next(std::vector<std::string>& cells, std::size_t& used, std::string& error) {
        if (!fill()) return read_failed(error);
        // After a successful fill, an empty buffer means the end of the input. Checked before a
        // row is begun, it keeps a final line end from producing one more, empty row.
        if (at_ == size_) return Result::end;
        // Rows are counted, not lines: a quoted cell with line ends inside still belongs to one
        // row.
        ++row_;
        for (std::size_t i = 0; i < used; ++i) cells[i].clear();
        used = 1;
        if (cells.empty()) cells.emplace_back();
        bool quoted = false;
        // The cell in which the latest quote was opened, counted from 1, kept for the message
        // about an unclosed quote.
        std::size_t quote_column = 0;
        for (;;) {
            if (at_ == size_ && !fill()) return read_failed(error);
            // Input that ends without a line end still completes its last row.
            if (at_ == size_) break;
            const char c = buffer_[at_++];
            if (quoted) {
                if (c != '"') {
                    cells[used - 1] += c;
                    continue;
                }
                // Whether this quote closes the cell or is the first of a doubled pair depends on
                // the next byte, which may lie in the next block, so the buffer is refilled before
                // looking. At the end of the input there is no next byte and the quote closes.
                if (at_ == size_ && !fill()) return read_failed(error);
                if (at_ < size_ && buffer_[at_] == '"') {
                    cells[used - 1] += '"';
                    ++at_;
                } else {
                    quoted = false;
                }
            } else if (c == '"') {
                quoted = true;
                quote_column = used;
            } else if (c == ',') {
                if (used == cells.size()) cells.emplace_back();
                ++used;
            } else if (c == '\n') {
                // Only a line feed ends a row. Carriage returns outside quotes are dropped, so CR
                // LF files read the same as LF files; inside quotes both characters are kept.
                break;
            } else if (c != '\r') {
                cells[used - 1] += c;
            }
        }
        // The loop can be left with `quoted` set only at the end of the input, since a line feed
        // inside quotes is data. The message names where the quote opened, as the end may be many
        // lines further on.
        if (quoted) {
            error = "row " + std::to_string(row_) + ", column " + std::to_string(quote_column) +
                    ": the quote that opens this value is never closed";
            return Result::failed;
        }
        return Result::row;
    }

    std::size_t row() const { return row_; }

  private:
    // More bytes when the buffer is used up; false when the source fails.
    bool fill() {
        // Unread bytes are never overwritten, and once the source has returned 0 it is not asked
        // again. Callers tell the end from more data by at_ == size_ after a true result.
        if (at_ < size_ || eof_) return true;
        const std::ptrdiff_t n = source_(buffer_, sizeof buffer_);
        if (n < 0) return false;
        at_ = 0;
        size_ = static_cast<std::size_t>(n);
        eof_ = n == 0;
        // Cleared at the first block whether a mark was found or not, so the same three bytes
        // later in the file stay data.
        if (skip_bom_) {
            // A UTF-8 byte-order mark says only what the encoding is.
            skip_bom_ = false;
            if (size_ >= 3 && std::memcmp(buffer_, "\xEF\xBB\xBF", 3) == 0) at_ = 3;
        }
        return true;
    }
    Result read_failed(std::string& error) {
        error = "cannot read: " + std::string(std::strerror(errno));
        return Result::failed;
    }

    const CsvSource& source_;
    bool skip_bom_;
    char buffer_[1 << 16];
    std::size_t at_ = 0, size_ = 0, row_ = 0;
    bool eof_ = false;
};

// What a column of the header names.
struct Column {
    // A column starts as skipped, which is what an unknown name remains under --ignore-extra.
    // `field` is set only for kind value.
    enum Kind { skipped, deleted, memo, value } kind = skipped;
    const FieldDescription* field = nullptr;
    std::string name;
};

// The Unicode character that starts `text`, for a message.
std::string describe_character(std::string_view text) {
    const auto b = static_cast<unsigned char>(text.empty() ? 0 : text[0]);
    // The lead byte gives the length of the sequence. 0x7F >> n then keeps its payload bits, and
    // each following byte adds six more: E2 82 AC gives 2, then 0x82, then 0x20AC, printed as
    // U+20AC.
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (b < 0xC0 || b > 0xF4 || text.size() < n) return "a byte that is not UTF-8";
    char32_t cp = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) return "a byte that is not UTF-8";
        cp = cp << 6 | (c & 0x3F);
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    return "'" + std::string(text.substr(0, n)) + "' (" + code + "), which code page 437 has not";
}

// True only if the whole text is one decimal number that fits `v`. strtoll by itself would skip
// leading blanks and clamp a number out of range, hence the search for blanks and the errno test,
// for which errno is cleared first.
bool is_number(std::string_view t, long long& v) {
    if (t.empty()) return false;
    std::string s(t);
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && s.find_first_of("0123456789") != std::string::npos &&
           s.find_first_of(" \t") == std::string::npos;
}

// A date as a day number, M/D/Y (a two-digit year is in the 1900s) or
// YYYY-MM-DD; the serial, or nothing for text that is none of these.
std::optional<std::int32_t> date_value(std::string_view t) {
    long long v = 0;
    // An empty cell is serial 0, not an error.
    if (t.empty()) return 0;
    // Plain numbers are tried before separators are looked for, so the minus sign of "-5" is not
    // taken for a date separator.
    if (is_number(t, v)) {
        if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    int parts[3];
    const char separator = t.find('/') != std::string_view::npos ? '/' : '-';
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // The third piece takes all the text that is left, so a further separator, as in
        // "1/2/3/95", fails the digits test. Four digits at most keep atoi within range.
        const std::size_t end = i < 2 ? t.find(separator, at) : t.size();
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view piece = t.substr(at, end - at);
        if (piece.empty() || piece.size() > 4 ||
            piece.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        parts[i] = std::atoi(std::string(piece).c_str());
        at = end + 1;
    }
    const bool iso = separator == '-';
    // ISO has four digits of year first; M/D/Y two or four at the end.
    const std::size_t year_digits = iso ? t.find('-') : t.size() - t.rfind('/') - 1;
    if (iso ? year_digits != 4 : (year_digits != 2 && year_digits != 4)) return std::nullopt;
    const std::int32_t serial = iso ? values::date_to_serial(parts[1], parts[2], parts[0])
                                    : values::date_to_serial(parts[0], parts[1], parts[2]);
    // A negative result from the conversion is treated as no date.
    if (serial < 0) return std::nullopt;
    return serial;
}

// The rows of one CSV made into records.
class CsvRecords {
  public:
    CsvRecords(const DataFileDeclaration& decl, const CsvOptions& options)
        : decl_(decl), options_(options), record_(decl.data_length) {
        if (options_.utf8) to_cp437_ = platform::TextConverter::open("CP437", "UTF-8");
    }

    bool read(const CsvSource& source, const RecordSink& sink, std::string& error) {
        // Checked once here, because convert() uses the converter without testing it.
        if (options_.utf8 && !to_cp437_) {
            error = "the host cannot convert UTF-8 to code page 437";
            return false;
        }
        CsvRows rows(source, options_.utf8);
        std::vector<std::string> cells;
        std::size_t used = 0;
        auto r = rows.next(cells, used, error);
        if (r == CsvRows::Result::failed) return false;
        if (r == CsvRows::Result::end) {
            error = "the file is empty: its first row names the columns";
            return false;
        }
        if (!header(cells, used, error)) return false;
        while ((r = rows.next(cells, used, error)) == CsvRows::Result::row) {
            // Skipped lines still count in rows.row(), so later messages keep their row numbers.
            // In a file with a single column, an empty value looks the same and is skipped too.
            if (used == 1 && cells[0].empty()) continue;  // a blank line
            // Reading stops at the first row or sink that fails; records already given to the sink
            // are not taken back.
            if (!row(rows.row(), cells, used, error) || !sink(record_, deleted_, memo_, error))
                return false;
        }
        // The loop also ends when reading fails, in which case next() has filled `error`.
        return r == CsvRows::Result::end;
    }

  private:
    bool header(const std::vector<std::string>& cells, std::size_t used, std::string& error) {
        for (std::size_t i = 0; i < used; ++i) {
            Column c;
            // Blanks around the name and its case do not matter. DELETED and MEMO are recognised
            // before the declaration is searched, so they win over a field of the same name.
            c.name = upper(std::string(trimmed(cells[i])));
            if (c.name == "DELETED") {
                c.kind = Column::deleted;
            } else if (c.name == "MEMO") {
                c.kind = Column::memo;
            } else if ((c.field = field_named(decl_, c.name)) != nullptr) {
                c.kind = Column::value;
            } else if (!options_.ignore_extra) {
                error = "row 1, column " + std::to_string(i + 1) + ": no field is named '" +
                        cells[i] + "' (--ignore-extra skips such columns)";
                return false;
            }
            // Skipped columns are stored as well, because row() finds a cell's column by its
            // position.
            columns_.push_back(std::move(c));
        }
        return true;
    }

    bool row(std::size_t number, std::vector<std::string>& cells, std::size_t used,
             std::string& error) {
        // `column` counts from 0 and the message from 1. It may be one past the last column, as
        // for a row that is too long, so the name is looked up only within range.
        const auto at = [&](std::size_t column) {
            std::string where =
                "row " + std::to_string(number) + ", column " + std::to_string(column + 1);
            if (column < columns_.size() && !columns_[column].name.empty())
                where += " (" + columns_[column].name + ")";
            return where + ": ";
        };
        if (used > columns_.size()) {
            error = at(columns_.size()) + "more columns than the first row names";
            return false;
        }
        // The buffer still holds the previous row; blanking it keeps old values out of fields that
        // this row does not give. A row may have fewer cells than the header.
        std::fill(record_.begin(), record_.end(), std::uint8_t{' '});
        deleted_ = false;
        memo_.clear();
        for (std::size_t i = 0; i < used; ++i) {
            const Column& c = columns_[i];
            if (c.kind == Column::skipped) continue;
            std::string text;
            if (!convert(cells[i], text, error)) {
                error = at(i) + error;
                return false;
            }
            std::string problem;
            switch (c.kind) {
                case Column::deleted: {
                    const std::string v = upper(std::string(trimmed(text)));
                    // Any other value, an empty one included, means not deleted.
                    deleted_ = v == "1" || v == "Y" || v == "YES" || v == "TRUE";
                    break;
                }
                case Column::memo:
                    // The length is taken from the converted text, so it counts code page 437
                    // bytes, and it must be read before the text is moved into memo_.
                    if (text.size() > decl_.memo_length && !options_.truncate)
                        problem = "the memo is " + std::to_string(text.size()) +
                                  " characters, longer than its " +
                                  std::to_string(decl_.memo_length);
                    memo_ = std::move(text);
                    break;
                default:
                    problem = store(*c.field, text);
            }
            if (!problem.empty()) {
                error = at(i) + problem;
                return false;
            }
        }
        return true;
    }

    // The cell in code page 437.
    bool convert(const std::string& cell, std::string& out, std::string& error) {
        // Bytes below 0x80 mean the same in UTF-8 and in code page 437, so such cells are copied
        // without the converter. Without the utf8 option every cell is copied as it is.
        const bool ascii =
            std::all_of(cell.begin(), cell.end(), [](char ch) { return (ch & 0x80) == 0; });
        if (!options_.utf8 || ascii) {
            out = cell;
            return true;
        }
        // The converter returns the position of the first character it could not convert, and the
        // message describes the text from there.
        if (const auto bad = to_cp437_->convert(cell, out)) {
            error = "the value holds " + describe_character(std::string_view(cell).substr(*bad));
            return false;
        }
        return true;
    }

    std::string too_long(const FieldDescription& f, std::string_view text) const {
        return "'" + std::string(text) + "' is longer than the field's " +
               std::to_string(f.length) + " characters";
    }

    // A picture field given other than at its width takes its digits
    // through the pattern: too many of them do not fit either.
    bool longer_than_field(const FieldDescription& f, std::string_view text) const {
        // The condition is the same as in store_field and has to stay so, or a value would be
        // measured one way and stored another. For a pattern with ten digit cells, "212-555-0100"
        // fits though it may be wider than the field, while eleven digits do not.
        if (f.type == field_type::PICTURE_STRING && f.picture >= 1 &&
            f.picture <= decl_.pictures.size() && text.size() != f.length) {
            const auto p = values::Picture::pattern(decl_.pictures[f.picture - 1].text);
            const auto digits = std::count_if(text.begin(), text.end(),
                                              [](char ch) { return ch >= '0' && ch <= '9'; });
            if (p && digits > 0) return digits > p->digit_cells();
        }
        // Trailing blanks are no part of the value: "12345  " fits a field of five.
        return length_without_trailing_blanks(text) > f.length;
    }

    // The field's value, checked; empty on success, else the problem.
    std::string store(const FieldDescription& f, const std::string& text) {
        if (f.type == field_type::LONG) {
            const std::string_view t = trimmed(text);
            long long v = 0;
            // The full name with its prefix is compared here, whereas header() finds fields
            // without the prefix.
            if (f.name == "DBA:DATSNT") {
                const auto serial = date_value(t);
                if (!serial)
                    return "'" + text + "' is not a date (M/D/Y, YYYY-MM-DD or a day number)";
                // An empty cell gives 0 in both branches. The number is now known to fit 32 bits,
                // so store_field will not refuse it for its range.
                v = *serial;
            } else if (!t.empty() && (!is_number(t, v) || v < INT32_MIN || v > INT32_MAX)) {
                return "'" + text + "' is not a whole number";
            }
            store_field(decl_, record_, f, std::to_string(v));
            return {};
        }
        if (!options_.truncate && longer_than_field(f, text)) return too_long(f, text);
        store_field(decl_, record_, f, text);
        return {};
    }

    const DataFileDeclaration& decl_;
    const CsvOptions& options_;
    std::optional<platform::TextConverter> to_cp437_;
    std::vector<Column> columns_;
    std::vector<std::uint8_t> record_;
    bool deleted_ = false;
    std::string memo_;
};

}  // namespace

bool read_csv(const CsvSource& source, const DataFileDeclaration& decl, const CsvOptions& options,
              const RecordSink& sink, std::string& error) {
    return CsvRecords(decl, options).read(source, sink, error);
}

bool read_csv(std::string_view text, const DataFileDeclaration& decl, RecordSet& out,
              std::string& error, const CsvOptions& options) {
    // The view is captured by value and shortened as it is read, so the source keeps its own place
    // in the text. When nothing is left it returns 0, which CsvRows takes as the end.
    const CsvSource source = [text](char* buf, std::size_t n) mutable {
        n = std::min(n, text.size());
        std::memcpy(buf, text.data(), n);
        text.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
    };
    const RecordSink sink = [&out](std::span<const std::uint8_t> data, bool deleted,
                                   std::string_view memo, std::string&) {
        // The span from add() is filled at once, since a later add may move the storage. `out`
        // must have been made with the declaration's data length, or the copy would not match the
        // record.
        auto rec = out.add(deleted, std::string(memo));
        std::copy(data.begin(), data.end(), rec.begin());
        return true;
    };
    return read_csv(source, decl, options, sink, error);
}

}  // namespace mklist
