// The word-at-a-time field text of the writer against a plain byte loop:
// NUL, quote, blank and letter at every position of fields of 0 to 40
// bytes and a few longer ones, so that every place relative to the 8- and
// 16-byte words is met.
#include "textfile/field_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "textfile/line_format.h"
#include "textfile/records.h"

namespace {

using namespace textfile;
using textfile_test::put_bytes;
using values::Descriptor;

// The rule written plainly: NUL and quote become blanks, trailing blanks go.
std::string plain_clean(std::string text) {
    for (char& c : text)
        if (c == '\0' || c == '"') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Every field worth trying for a width: all blank, all letters, blanks
// after letters at each length, and each of NUL, quote, blank and a letter
// alone at each position over a blank or a lettered field.
std::vector<std::string> fields_of(std::size_t width) {
    std::vector<std::string> out = {std::string(width, ' '), std::string(width, 'a')};
    for (std::size_t p = 0; p < width; ++p) {
        out.push_back(std::string(p, 'b') + std::string(width - p, ' '));
        for (char special : {'\0', '"', ' ', 'x'}) {
            for (char fill : {' ', 'a'}) {
                std::string f(width, fill);
                f[p] = special;
                out.push_back(f);
                // The same byte as the last before a blank tail.
                std::string g = std::string(p, 'c') + std::string(width - p, ' ');
                g[p] = special;
                out.push_back(g);
            }
        }
    }
    return out;
}

std::string shown(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

TEST(FieldText, WordAndVectorCopiesMatchThePlainRule) {
    using Copy = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint8_t*);
    struct Way {
        const char* name;
        Copy copy;
    };
    const std::vector<Way> copies = {{"copy_clean", field_text::copy_clean},
                                     {"copy_clean_words", field_text::copy_clean_words}};
    constexpr std::uint8_t untouched = 0xEE;
    for (const auto& [name, copy] : copies) {
        std::vector<std::size_t> widths(41);
        std::iota(widths.begin(), widths.end(), std::size_t{0});
        // Around the widest field whose blocks share one mask, and the longest text.
        widths.insert(widths.end(), {47, 48, 63, 64, 65, 79, 80, 255});
        for (std::size_t width : widths) {
            for (const std::string& field : fields_of(width)) {
                // The field alone in its allocation, so that the sanitizers
                // see a read past it.
                const std::vector<std::uint8_t> from(field.begin(), field.end());
                std::vector<std::uint8_t> to(width + field_text::store_slack + 8, untouched);
                const std::size_t kept = copy(from.data(), width, to.data());
                const std::string want = plain_clean(field);
                ASSERT_EQ(kept, want.size()) << name << " " << width << " [" << shown(field) << "]";
                EXPECT_EQ(std::string(to.begin(), to.begin() + static_cast<std::ptrdiff_t>(kept)),
                          want)
                    << name << " [" << shown(field) << "]";
                EXPECT_TRUE(std::all_of(
                    to.begin() + static_cast<std::ptrdiff_t>(width + field_text::store_slack),
                    to.end(), [](std::uint8_t b) { return b == untouched; }))
                    << name << " stored past its slack for width " << width;
            }
        }
    }
}

// The whole line, with a first field that moves the second one to every
// offset in the record and on the line, and second fields that end on a
// word boundary or just around it.
TEST(FieldText, LinesMatchThePlainRuleAtEveryOffset) {
    testing_support::TempDir dir;
    auto rt = testing_support::make_runtime(dir.path());
    for (std::size_t lead = 1; lead <= 17; ++lead) {
        for (std::size_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
            Descriptor rec = Descriptor::make_record(
                {textfile_test::text_field(0, lead), textfile_test::text_field(lead, width)});
            for (const std::string& second : fields_of(width)) {
                const std::string first = std::string(lead - 1, 'F') + "\"";
                put_bytes(rec, 0, first);
                put_bytes(rec, 1, second);
                const std::string want =
                    "\"" + plain_clean(first) + "\",\"" + plain_clean(second) + "\"";
                ASSERT_EQ(format_delimited_record(*rt, rec), want)
                    << lead << "+" << width << " [" << shown(second) << "]";
            }
        }
    }
}

// The writer's rule for a whole record of stored texts, byte by byte: at
// most 255 bytes of a field, cleaned and trimmed, and no field once the
// line would reach 10 x members + record length.
std::string plain_line(const Descriptor& rec) {
    const std::vector<Descriptor> members = rec.flat_members();
    const std::size_t capacity = 10 * members.size() + rec.length();
    std::string line;
    for (const Descriptor& m : members) {
        const auto b = m.bytes();
        const std::string text = plain_clean(std::string(
            b.begin(),
            b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.size(), 255))));
        const std::size_t piece = text.size() + 2 + (line.empty() ? 0 : 1);
        if (line.size() + piece >= capacity) break;
        if (!line.empty()) line += ',';
        line += '"' + text + '"';
    }
    return line;
}

// Records of several texts as the exports declare them and around the
// limits of the lines taken whole: each field's last byte kept at every
// place of its blocks, with a quote or a NUL at a block's edge, and what
// lies between the fields never on the line. The same bytes in a buffer
// the caller owns (nothing readable past it) give the same line.
TEST(FieldText, RecordsOfSeveralTextsMatchThePlainRule) {
    testing_support::TempDir dir;
    auto rt = testing_support::make_runtime(dir.path());
    struct Layout {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> fields;  // offset, width
        std::size_t length = 0;                                   // 0: the fields' end
    };
    const std::vector<Layout> layouts = {
        {"mail", {{0, 35}, {35, 35}, {70, 20}, {90, 2}, {92, 7}}},
        {"fax", {{0, 35}, {35, 12}}},
        {"odd, to the record's end", {{0, 1}, {1, 16}, {17, 14}}},
        {"widest taken whole", {{0, 56}, {56, 3}}},
        {"one wider", {{0, 57}, {57, 3}}},
        {"gaps, out of order", {{40, 9}, {3, 20}}, 61},
        {"to byte 256", {{0, 50}, {200, 56}}},
        {"to byte 257", {{0, 50}, {201, 56}}},
        {"cut at 255", {{0, 300}, {300, 5}}},
        {"one byte", {{0, 1}}},
    };
    for (const Layout& layout : layouts) {
        std::vector<values::FieldLayout> fields;
        for (const auto& [offset, width] : layout.fields)
            fields.push_back(textfile_test::text_field(offset, width));
        Descriptor rec = Descriptor::make_record(fields, layout.length);
        std::vector<std::uint8_t> own(rec.length());
        const Descriptor owned = Descriptor::group_over(own, fields);
        const auto check = [&](const std::string& what) {
            const std::string want = plain_line(rec);
            ASSERT_EQ(format_delimited_record(*rt, rec), want) << layout.name << ": " << what;
            std::copy(rec.bytes().begin(), rec.bytes().end(), own.begin());
            ASSERT_EQ(format_delimited_record(*rt, owned), want) << layout.name << ": " << what;
        };
        for (const std::string& gap : {std::string("gX"), std::string("\"\0", 2)}) {
            for (std::size_t t = 0; t < layout.fields.size(); ++t) {
                const std::size_t width = layout.fields[t].second;
                for (std::size_t last = 0; last <= width; ++last) {  // 0: all blank
                    for (std::size_t odd : {std::size_t{0}, std::size_t{1}, std::size_t{15},
                                            std::size_t{16}, std::size_t{17}, last, width}) {
                        for (char special : {'"', '\0'}) {
                            auto bytes = rec.bytes();
                            for (std::size_t i = 0; i < bytes.size(); ++i)
                                bytes[i] = static_cast<std::uint8_t>(gap[i % gap.size()]);
                            for (std::size_t f = 0; f < layout.fields.size(); ++f)
                                put_bytes(rec, f, std::string((3 * f + 5) % 11, 'k'));
                            std::string text = std::string(last, 'a');
                            if (last > 0) text.back() = 'z';
                            if (odd > 0 && odd <= width) {  // the special as byte `odd`
                                text.resize(std::max(text.size(), odd), ' ');
                                text[odd - 1] = special;
                            }
                            put_bytes(rec, t, text);
                            check("field " + std::to_string(t) + " [" + shown(text) + "]");
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
