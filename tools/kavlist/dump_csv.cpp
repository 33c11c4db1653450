// CSV rows, gathered into blocks for the output.
#include "kavlist/dump_csv.h"

#include <charconv>

#include "kavlist/dump_buffer.h"

namespace kavlist {

namespace {

// Empty text adds nothing, so it looks the same as a null.
void put_field(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    // For a"b the first turn appends a and two quotes and moves on to index 2; the second finds no
    // quote and appends b. There quote - from is a huge count, which substr cuts to the end of the
    // text.
    for (std::size_t from = 0;;) {
        const std::size_t quote = text.find('"', from);
        out.append(text.substr(from, quote - from));
        if (quote == std::string_view::npos) break;
        out += "\"\"";
        from = quote + 1;
    }
    out += '"';
}

class CsvSink : public DumpSink {
  public:
    explicit CsvSink(TextOut& out) : buffer_(out) {}

    bool begin_table(const Table& table, std::string& error) override {
        types_.clear();
        std::string& out = buffer_.bytes();
        for (const Column& c : table.columns) {
            // An empty types_ marks the first column, so it must be cleared before the loop.
            if (!types_.empty()) out += ',';
            put_field(out, c.name);
            types_.push_back(c.type);
        }
        out += "\r\n";
        // Writes only once a block is full, so a write error may surface many rows after the row
        // that caused it.
        return buffer_.spill(error);
    }

    bool row(std::span<const Value> cells, std::string& error) override {
        std::string& out = buffer_.bytes();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += ',';
            const Value& v = cells[i];
            if (v.kind == Value::Kind::text) {
                put_field(out, v.text);
            } else if (v.kind == Value::Kind::integer) {
                // The bound guards types_ against a row longer than the header; its extra integers
                // come out in decimal.
                if (i < types_.size() && types_[i] == ColumnType::boolean) {
                    out += v.integer ? "true" : "false";
                } else {
                    char digits[24];
                    // to_chars adds no terminator, so the length comes from r.ptr.
                    const auto r = std::to_chars(digits, digits + sizeof digits, v.integer);
                    out.append(digits, r.ptr);
                }
            }
        }
        out += "\r\n";
        return buffer_.spill(error);
    }

    bool end_table(std::string& error) override { return buffer_.flush(error); }
    // Finds the buffer empty after end_table and then writes nothing.
    bool finish(std::string& error) override { return buffer_.flush(error); }

  private:
    TextBuffer buffer_;
    std::vector<ColumnType> types_;
};

}  // namespace

std::unique_ptr<DumpSink> make_csv_sink(TextOut& out) {
    return std::make_unique<CsvSink>(out);
}

}  // namespace kavlist
