// JSON lines, gathered into blocks for the output.
#include "kavlist/dump_jsonl.h"

#include <algorithm>
#include <charconv>

#include "kavlist/dump_buffer.h"
#include "platform/text_encoding.h"

namespace kavlist {

namespace {

// begin_table prepares keys_ and types_ side by side, one entry a column, and row() walks its
// cells by the same index.
class JsonlSink : public DumpSink {
  public:
    JsonlSink(TextOut& out, bool bytes)
        : buffer_(out),
          high_(bytes ? platform::JsonHighBytes::code_points : platform::JsonHighBytes::as_is) {}

    // Writes nothing and so cannot fail: a table without records leaves no line at all.
    bool begin_table(const Table& table, std::string&) override {
        keys_.clear();
        types_.clear();
        for (const Column& c : table.columns) {
            // The opening brace is part of the first key, which is why row() only adds the closing
            // one.
            std::string key = keys_.empty() ? "{" : ",";
            put_string(key, c.name);
            key += ':';
            keys_.push_back(std::move(key));
            types_.push_back(c.type);
        }
        return true;
    }

    bool row(std::span<const Value> cells, std::string& error) override {
        std::string& out = buffer_.bytes();
        // Keeps the index inside keys_ and types_: cells beyond the columns are dropped, and
        // columns without a cell leave their key out.
        const std::size_t n = std::min(cells.size(), keys_.size());
        for (std::size_t i = 0; i < n; ++i) {
            out += keys_[i];
            const Value& v = cells[i];
            if (v.kind == Value::Kind::text) {
                put_string(out, v.text);
            } else if (v.kind == Value::Kind::null) {
                out += "null";
            } else if (types_[i] == ColumnType::boolean) {
                out += v.integer ? "true" : "false";
            } else {
                // Room enough for a 64-bit number, which takes at most 20 characters with its
                // sign.
                char digits[24];
                const auto r = std::to_chars(digits, digits + sizeof digits, v.integer);
                out.append(digits, r.ptr);
            }
        }
        // With no cells no key has brought the opening brace, so the whole empty object is written
        // here.
        out += n == 0 ? "{}\n" : "}\n";
        return buffer_.spill(error);
    }

    // Hands over the rows that did not fill a block.
    bool end_table(std::string& error) override { return buffer_.flush(error); }
    bool finish(std::string& error) override { return buffer_.flush(error); }

  private:
    void put_string(std::string& out, std::string_view text) const {
        // Names and values both pass through here, so both are escaped by the same rule.
        platform::append_json_string(out, text, high_);
    }

    TextBuffer buffer_;
    platform::JsonHighBytes high_;
    std::vector<std::string> keys_;  // `{"name":` or `,"name":`, ready to append
    std::vector<ColumnType> types_;
};

}  // namespace

std::unique_ptr<DumpSink> make_jsonl_sink(TextOut& out, bool bytes_as_code_points) {
    return std::make_unique<JsonlSink>(out, bytes_as_code_points);
}

}  // namespace kavlist
