// The psql script of `kavlist dump --format postgres`. Rows are formatted
// straight into one large buffer that goes out in blocks, so a million
// records cost no allocation a cell.
#include "kavlist/dump_postgres.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace kavlist {

namespace {

constexpr std::size_t block_size = 1 << 20;

// Every integer a list holds fits 32 bits: LONG fields are signed 32-bit,
// and a record number stays below 2^31 because a data file ends before
// 4 GiB. So `integer`, half the width of bigint in every row and index.
std::string_view sql_type(ColumnType type) {
    switch (type) {
        case ColumnType::integer:
            return "integer";
        case ColumnType::text:
            return "text";
        case ColumnType::date:
            return "date";
        case ColumnType::boolean:
            return "boolean";
    }
    return "text";
}

// A name as PostgreSQL keeps it when it is written without quotes (lower
// case), quoted so that any name, keyword or not, stays one identifier.
std::string identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string column_list(const Table& table) {
    std::string out;
    for (const Column& c : table.columns) {
        if (!out.empty()) out += ", ";
        out += identifier(c.name);
    }
    return out;
}

// What COPY's text format puts for a byte of a text value: 0 for the byte
// itself, 'x' for a byte written as an octal escape, else the letter after
// the backslash. Backslash, tab, line feed and carriage return must be
// escaped (they are the format's own); the other control bytes are escaped
// so that the script stays plain text.
constexpr std::array<char, 256> copy_escapes = [] {
    std::array<char, 256> t{};
    for (int b = 1; b < 0x20; ++b) t[b] = 'x';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['\v'] = 'v';
    t['\\'] = '\\';
    return t;
}();

// Length of the UTF-8 sequence at s[0..n) when it is well formed (no
// overlong form, no surrogate, nothing above U+10FFFF), else 0.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n) {
    const unsigned char b = s[0];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || s[1] < lo || s[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return len;
}

class PostgresSink final : public DumpSink {
  public:
    explicit PostgresSink(TextOut& out) : out_(out), buf_(new char[capacity_]) {
        // ON_ERROR_STOP: without it psql would go on after a failed
        // statement and read the rows of a COPY that never started as SQL.
        put("-- A mailing list written by kavlist dump; load it with\n"
            "--   psql -v ON_ERROR_STOP=1 -f FILE DATABASE\n"
            "\\set ON_ERROR_STOP on\n"
            "SET client_encoding = 'UTF8';\n"
            "SET standard_conforming_strings = on;\n"
            "BEGIN;\n");
    }

    bool begin_table(const Table& table, std::string& error) override {
        table_ = &table;
        rows_ = 0;
        key_column_ = table.columns.size();
        std::string sql = "\nCREATE TABLE " + identifier(table.name) + " (\n";
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const Column& c = table.columns[i];
            if (c.primary_key) key_column_ = i;
            sql += "    " + identifier(c.name) + " " + std::string(sql_type(c.type));
            sql += i + 1 < table.columns.size() ? ",\n" : "\n";
        }
        sql += ");\nCOPY " + identifier(table.name) + " (" + column_list(table) + ") FROM stdin;\n";
        put(sql);
        return flush_full(error);
    }

    bool row(std::span<const Value> cells, std::string& error) override {
        ++rows_;
        if (cells.size() != table_->columns.size())
            return fail(error, "a row of " + std::to_string(cells.size()) + " cells for " +
                                   std::to_string(table_->columns.size()) + " columns");
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) put("\t");
            if (!put_cell(table_->columns[i], cells[i], cells, error)) return false;
        }
        put("\n");
        return flush_full(error);
    }

    bool end_table(std::string& error) override {
        // The primary key and the indexes are built once over the loaded
        // rows, which is much faster than keeping them up to date row by row.
        const std::string name = identifier(table_->name);
        std::string sql = "\\.\n";
        if (key_column_ < table_->columns.size())
            sql += "ALTER TABLE " + name + " ADD PRIMARY KEY (" +
                   identifier(table_->columns[key_column_].name) + ");\n";
        for (const Index& x : table_->indexes) {
            sql += "CREATE INDEX " + identifier(x.name) + " ON " + name + " (";
            for (std::size_t i = 0; i < x.columns.size(); ++i)
                sql += (i > 0 ? ", " : "") + identifier(x.columns[i]);
            sql += ");\n";
        }
        put(sql);
        table_ = nullptr;
        return flush_full(error);
    }

    bool finish(std::string& error) override {
        put("\nCOMMIT;\n");
        return flush(error);
    }

  private:
    bool put_cell(const Column& col, const Value& v, std::span<const Value> cells,
                  std::string& error) {
        if (v.kind == Value::Kind::null) {
            put("\\N");
            return true;
        }
        const bool number = v.kind == Value::Kind::integer;
        switch (col.type) {
            case ColumnType::integer:
                if (!number) break;
                if (v.integer < std::numeric_limits<std::int32_t>::min() ||
                    v.integer > std::numeric_limits<std::int32_t>::max())
                    return fail(error, col, cells,
                                std::to_string(v.integer) + " is out of range for integer");
                put_number(v.integer);
                return true;
            case ColumnType::boolean:
                if (!number) break;
                put(v.integer != 0 ? "t" : "f");
                return true;
            case ColumnType::text:
            case ColumnType::date:
                if (number) break;
                return put_text(col, v.text, cells, error);
        }
        return fail(error, col, cells,
                    std::string(number ? "a number" : "text") + " where " +
                        std::string(sql_type(col.type)) + " belongs");
    }

    bool put_text(const Column& col, std::string_view text, std::span<const Value> cells,
                  std::string& error) {
        reserve(4 * text.size());
        const auto* s = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        char* p = buf_.get() + used_;
        for (std::size_t i = 0; i < n;) {
            const unsigned char b = s[i];
            if (b < 0x80) {
                const char e = copy_escapes[b];
                if (e == 0) {
                    if (b == 0) return fail(error, col, cells, "text holds a NUL byte");
                    *p++ = static_cast<char>(b);
                } else if (e == 'x') {
                    *p++ = '\\';
                    *p++ = static_cast<char>('0' + (b >> 6));
                    *p++ = static_cast<char>('0' + ((b >> 3) & 7));
                    *p++ = static_cast<char>('0' + (b & 7));
                } else {
                    *p++ = '\\';
                    *p++ = e;
                }
                ++i;
                continue;
            }
            const std::size_t len = utf8_sequence(s + i, n - i);
            if (len == 0) return fail(error, col, cells, "text is not valid UTF-8");
            std::memcpy(p, s + i, len);
            p += len;
            i += len;
        }
        used_ = static_cast<std::size_t>(p - buf_.get());
        return true;
    }

    void put_number(std::int64_t n) {
        reserve(24);
        char* p = buf_.get() + used_;
        used_ = static_cast<std::size_t>(std::to_chars(p, p + 24, n).ptr - buf_.get());
    }

    void put(std::string_view s) {
        reserve(s.size());
        std::memcpy(buf_.get() + used_, s.data(), s.size());
        used_ += s.size();
    }

    // Room for n more bytes in the buffer, which grows only for a cell
    // larger than a block; a full block is written by flush_full.
    void reserve(std::size_t n) {
        if (used_ + n <= capacity_) return;
        const std::size_t size = std::max(2 * capacity_, used_ + n);
        std::unique_ptr<char[]> bigger(new char[size]);
        std::memcpy(bigger.get(), buf_.get(), used_);
        buf_ = std::move(bigger);
        capacity_ = size;
    }

    bool flush_full(std::string& error) { return used_ < block_size || flush(error); }

    bool flush(std::string& error) {
        if (used_ == 0) return true;
        const bool ok = out_.write({buf_.get(), used_}, error);
        used_ = 0;
        return ok;
    }

    bool fail(std::string& error, const std::string& what) {
        error = "table " + table_->name + ", row " + std::to_string(rows_) + ": " + what;
        return false;
    }

    // Names the record by its primary key, when the row has one.
    bool fail(std::string& error, const Column& col, std::span<const Value> cells,
              const std::string& what) {
        std::string where = "table " + table_->name + ", ";
        if (key_column_ < cells.size() && cells[key_column_].kind == Value::Kind::integer)
            where += "record " + std::to_string(cells[key_column_].integer);
        else
            where += "row " + std::to_string(rows_);
        error = where + ", column " + col.name + ": " + what;
        return false;
    }

    TextOut& out_;
    // A block plus room for the longest row, so that rows seldom make it grow.
    std::size_t capacity_ = block_size + (64 << 10);
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    const Table* table_ = nullptr;
    std::size_t key_column_ = 0;  // the primary key's cell; the column count when none
    std::uint64_t rows_ = 0;
};

}  // namespace

std::unique_ptr<DumpSink> make_postgres_sink(TextOut& out) {
    return std::make_unique<PostgresSink>(out);
}

}  // namespace kavlist
