// A small list for the dump's round trips: names with commas, quotes,
// backslashes and tabs, memos of several lines with a CR LF inside, every
// code page 437 letter, a deleted record and dates at both ends of their
// range; and its stored bytes described as JSON for dump_check.py.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datafile/declaration.h"
#include "mklist/mklist.h"

namespace testing_support {

// A memo of lines as the list keeps them: each line blank padded to the
// memo's width.
inline std::string memo_lines(const std::vector<std::string>& lines) {
    const std::size_t width = datafile::dbase_declaration().memo_width;
    std::string memo;
    for (const std::string& line : lines) memo += line + std::string(width - line.size(), ' ');
    return memo;
}

// The bytes from `first` on, `n` of them.
inline std::string byte_run(int first, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(first + i);
    return s;
}

inline std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (const char c : bytes) {
        h += digits[static_cast<unsigned char>(c) >> 4];
        h += digits[static_cast<unsigned char>(c) & 15];
    }
    return h;
}

inline std::string json_text(std::string_view s) {
    std::string q = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + '"';
}

// The list the round trips dump, and its description for dump_check.py.
class Fixture {
  public:
    Fixture()
        : dbase_(datafile::dbase_declaration().data_length), system_(mklist::system_records()) {
        const int all_high = 0x80;  // every code page 437 letter, in five fields
        add({{"NAME", "Smith, \"Bob\" \\ Jr."},
             {"ADD", "12\tMain St, Apt \"B\""},
             {"CITY", "Quote\"Town"},
             {"ZIP", "02134"},
             {"FAX", "6175550123"},
             {"U2", "-1"},
             {"DATSNT", std::to_string(mklist::date_serial(1989, 1, 5))}},
            false,
            memo_lines({"Dear Bob, \"quoted\",", "tab\there, back\\slash, CR LF\r\ninside", "",
                        "after a blank line"}));
        add({{"NAME", byte_run(all_high, 35)},
             {"ADD", byte_run(all_high + 35, 35)},
             {"CITY", byte_run(all_high + 70, 20)},
             {"FST", byte_run(all_high + 90, 15)},
             {"LST", byte_run(all_high + 105, 20)},
             {"U4", byte_run(all_high + 125, 3)},
             {"U2", "2147483647"},
             {"DATSNT", "109211"}},
            false, memo_lines({byte_run(all_high, 75), byte_run(all_high + 75, 53)}));
        add({{"NAME", "Gone, deleted"}, {"DATSNT", "36528"}}, true, "");
        add({{"NAME", "No memo, odd date"}, {"DATSNT", "3"}, {"U2", "-2147483648"}}, false, "");
        add({}, false, "");
    }

    // Writes the list's files into `dir`.
    void write(const std::string& dir) const {
        std::string error;
        ASSERT_TRUE(mklist::write_list(dir, dbase_, system_, {}, error)) << error;
    }

    // The stored bytes of every record, for the checker.
    std::string listing() const {
        return "{\"DBASE\": " + table(datafile::dbase_declaration(), dbase_) +
               ", \"SYSTEM\": " + table(datafile::system_declaration(), system_) + "}";
    }

  private:
    void add(const std::vector<std::pair<std::string, std::string>>& fields, bool deleted,
             std::string memo) {
        auto rec = dbase_.add(deleted, std::move(memo));
        for (const auto& [name, text] : fields)
            ASSERT_TRUE(mklist::set_field(datafile::dbase_declaration(), rec, name, text)) << name;
    }

    static std::string table(const datafile::DataFileDeclaration& d,
                             const mklist::RecordSet& records) {
        std::string t = "{\"fields\": [";
        for (std::size_t i = 0; i < d.fields.size(); ++i) {
            const auto& f = d.fields[i];
            t += (i ? ", " : "") + std::string("{\"name\": ") + json_text(f.name.substr(4)) +
                 ", \"type\": " + std::to_string(f.type) +
                 ", \"offset\": " + std::to_string(f.offset) +
                 ", \"length\": " + std::to_string(f.length) + "}";
        }
        t += "], \"memo\": ";
        t += d.has_memo() ? "{\"name\": \"NOTES\", \"width\": " + std::to_string(d.memo_width) + "}"
                          : std::string("null");
        t += ", \"records\": [";
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto data = records.data(i);
            t += (i ? ", " : "") + std::string("{\"number\": ") + std::to_string(i + 1) +
                 ", \"deleted\": " + (records.deleted(i) ? "true" : "false") + ", \"data\": \"" +
                 hex(std::string(data.begin(), data.end())) + "\", \"memo\": \"" +
                 hex(records.memo(i)) + "\"}";
        }
        return t + "]}";
    }

    mklist::RecordSet dbase_, system_;
};

}  // namespace testing_support
