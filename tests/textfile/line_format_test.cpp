// The line reader, tab expansion, and the comma-delimited writer and reader.
#include "textfile/line_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/test_support.h"
#include "textfile/records.h"

namespace {

using namespace textfile;
using namespace textfile_test;
using values::Descriptor;

// Reads from a string, remembering the size of every block asked for.
struct MemoryReader {
    std::string data;
    std::size_t at = 0;
    std::vector<std::size_t> asked;
    std::size_t operator()(std::span<std::uint8_t> block) {
        asked.push_back(block.size());
        const std::size_t n = std::min(block.size(), data.size() - at);
        std::memcpy(block.data(), data.data() + at, n);
        at += n;
        return n;
    }
};

TextLine scan(const std::string& bytes, std::size_t transfer = 10) {
    MemoryReader r{bytes, 0, {}};
    return read_text_line(std::ref(r), transfer);
}

TEST(LineReader, LinesEndAtLineFeedCtrlZOrEndOfFile) {
    struct Case {
        std::string bytes;
        bool found;
        std::string text;
        std::size_t consumed;
    };
    const std::vector<Case> cases = {
        {"ABC\r\nDEF", true, "ABC", 5},
        {"ABCDEF\rXY\nNEXT", true, "XYCDEF", 10},  // CR sends storing back to the start
        {"AB\rWXYZ\n", true, "WXYZ", 8},
        {"AB\x1A"
         "CD\n",
         true, "AB", 2},  // Ctrl-Z ends the line, unconsumed
        {"\x1A"
         "CD\n",
         false, "", 0},  // and is the end of the file when met first
        {"", false, "", 0},
        {"\n", true, "", 1},
        {"\r\n", true, "", 2},
        {"LAST", true, "LAST", 4},  // no line end at the end of the file
        {std::string("A\0B\n", 4), true, std::string("A\0B", 3), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const TextLine line = scan(c.bytes);
        EXPECT_EQ(line.found, c.found);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.consumed, c.consumed);
    }
}

TEST(LineReader, ReadsFiftyByteBlocksAndDropsBytesBeyondCapacity) {
    MemoryReader r{std::string(600, 'x') + "\nrest", 0, {}};
    const TextLine line = read_text_line(std::ref(r), 10);
    EXPECT_EQ(line.text, std::string(512, 'x'));
    EXPECT_EQ(line.consumed, 601u);
    for (std::size_t n : r.asked) EXPECT_EQ(n, line_block);
    EXPECT_EQ(r.asked.size(),
              13u);  // 601 bytes need 13 blocks; the rest of the 13th is not looked at
}

TEST(LineReader, CapacityIsThreeTimesTheTransferLengthWithinBounds) {
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 512}, {170, 512}, {171, 513}, {21833, 65499}, {21834, 65500}, {200000, 65500}};
    for (auto [transfer, capacity] : cases)
        EXPECT_EQ(line_capacity(transfer), capacity) << transfer;
}

TEST(LineReader, TabsExpandToMultiplesOfEightWithinTheWidth) {
    EXPECT_EQ(expand_tabs("\tX", 12), "        X   ");
    EXPECT_EQ(expand_tabs("ab\tc", 10), "ab      c ");
    EXPECT_EQ(expand_tabs("abcdefgh\tc", 10),
              "abcdefgh  ");  // a tab at column 8 goes to 16, cut at 10
    EXPECT_EQ(expand_tabs("abc", 2), "ab");
}

class Delimited : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    std::unique_ptr<runtime::Runtime> rt = testing_support::make_runtime(dir.path());

    void set_long(const Descriptor& rec, std::size_t i, std::int32_t v) {
        values::store_value(*rt, values::long_value(v), member(rec, i));
    }
    void set_real(const Descriptor& rec, std::size_t i, double v) {
        values::store_value(*rt, values::real_value(v), member(rec, i));
    }
    std::int32_t get_long(const Descriptor& rec, std::size_t i) {
        return values::value_long(*rt,
                                  values::load_value(*rt, member(rec, i), values::Role::source));
    }
};

TEST_F(Delimited, TextsAreQuotedWithoutTrailingBlanks) {
    struct Case {
        std::vector<std::string> texts;  // for STRING(12) fields
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"A B", "555 123-4567"}, "\"A B\",\"555 123-4567\""},
        {{"", ""}, "\"\",\"\""},  // blank fields are empty pairs
        {{"SAY \"HI\"", "X"},
         "\"SAY  HI\",\"X\""},  // quotes become blanks; the last one goes with the trailing blanks
        {{"A,B", " LEAD"}, "\"A,B\",\" LEAD\""},  // commas stay inside, leading blanks stay
        {{std::string("A\0B", 3), "\0"}, "\"A B\",\"\""},
    };
    for (const Case& c : cases) {
        Descriptor rec = Descriptor::make_record({text_field(0, 12), text_field(12, 12)});
        for (std::size_t i = 0; i < c.texts.size(); ++i) put_bytes(rec, i, c.texts[i]);
        EXPECT_EQ(format_delimited_record(*rt, rec), c.line) << c.line;
    }
}

TEST_F(Delimited, TheFaxRecordOfTheExport) {
    Descriptor rec = Descriptor::make_record({text_field(0, 35), text_field(35, 12)});
    put_bytes(rec, 0, "JONES HARDWARE");
    put_bytes(rec, 1, "555 123-4567");
    EXPECT_EQ(format_delimited_record(*rt, rec), "\"JONES HARDWARE\",\"555 123-4567\"");
}

TEST_F(Delimited, NumbersAreUnquoted) {
    Descriptor rec = Descriptor::make_record({long_field(0), long_field(4), byte_field(8),
                                              real_field(9), real_field(17), real_field(25)});
    set_long(rec, 0, -12);
    set_long(rec, 1, 0);
    values::store_value(*rt, values::byte_value(200), member(rec, 2));
    set_real(rec, 3, 2.5);
    set_real(rec, 4, 1e20);
    set_real(rec, 5, 0.1 + 0.2);
    EXPECT_EQ(format_delimited_record(*rt, rec), "-12,0,200,2.5,1e+20,0.3");
}

TEST_F(Delimited, LongTextsGiveTheirFirst255Bytes) {
    Descriptor rec = Descriptor::make_record({text_field(0, 300)});
    put_bytes(rec, 0, std::string(254, 'a') + "bcd");
    EXPECT_EQ(format_delimited_record(*rt, rec), "\"" + std::string(254, 'a') + "b\"");
}

TEST_F(Delimited, AFieldThatWouldFillTheLineEndsIt) {
    // One REAL: capacity 10 + 8 = 18; a 17-character text fits, 18 does not.
    const std::vector<std::pair<double, std::string>> single = {
        {-1.2345678901e-10, "-1.2345678901e-10"},
        {-1.23456789012e-10, ""},
        {-1.2345678901234e-100, ""},
    };
    for (auto [v, line] : single) {
        Descriptor rec = Descriptor::make_record({real_field(0)});
        set_real(rec, 0, v);
        EXPECT_EQ(format_delimited_record(*rt, rec), line) << v;
    }
    // Three REALs and a BYTE: capacity 65. The third REAL would reach it,
    // and the BYTE after it, which would fit, is left out as well.
    Descriptor rec =
        Descriptor::make_record({real_field(0), real_field(8), real_field(16), byte_field(24)});
    for (std::size_t i = 0; i < 3; ++i) set_real(rec, i, -1.2345678901234e-100);
    EXPECT_EQ(format_delimited_record(*rt, rec), "-1.2345678901234e-100,-1.2345678901234e-100");

    // Texts alone can reach it too, when fields lie over each other:
    // capacity 3 x 10 + 20 = 50, and the third 22-byte text would reach it.
    Descriptor texts =
        Descriptor::make_record({text_field(0, 20), text_field(0, 20), text_field(0, 20)});
    put_bytes(texts, 0, std::string(20, 'A'));
    const std::string quoted = "\"" + std::string(20, 'A') + "\"";
    EXPECT_EQ(format_delimited_record(*rt, texts), quoted + "," + quoted);
}

TEST_F(Delimited, NestedGroupsAreFlattened) {
    FieldLayout inner = field(FieldLayout::Type::group, 2, 4);
    inner.members = {text_field(2, 2), text_field(4, 2)};
    Descriptor rec = Descriptor::make_record({text_field(0, 2), inner, long_field(6)});
    put_bytes(rec, 0, "A");
    put_bytes(rec, 2, "BB");
    put_bytes(rec, 3, "C");
    set_long(rec, 4, 7);
    EXPECT_EQ(format_delimited_record(*rt, rec), "\"A\",\"BB\",\"C\",7");

    parse_delimited_record(*rt, "\"x\",\"y\",\"z\",9", rec);
    EXPECT_EQ(stored(rec, 0), "x ");
    EXPECT_EQ(stored(rec, 2), "y ");
    EXPECT_EQ(stored(rec, 3), "z ");
    EXPECT_EQ(get_long(rec, 4), 9);
}

TEST(DelimitedToken, SplitsAtCommasAndClosingQuotes) {
    struct Case {
        std::string line;
        std::vector<std::string> tokens;  // taken until the rest is empty
    };
    const std::vector<Case> cases = {
        {"a,b", {"a", "b"}},
        {"a,", {"a"}},  // a final comma leaves nothing
        {",x", {"", "x"}},
        {"\"x\"junk,y", {"x", "y"}},  // text after the closing quote is lost
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"a\"\"b\"", {"a\"\"b"}},  // escaped pairs are passed over, not undone here
        {"\"open", {"open"}},        // no closing quote: the rest
        {"\"x\"", {"x"}},
        {"\"x\"junk", {"x"}},
        {" \"q\",z", {" \"q\"", "z"}},  // only a quote in the first position opens a text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string_view rest(c.line);
        std::vector<std::string> got;
        while (!rest.empty()) got.push_back(next_delimited_token(rest));
        EXPECT_EQ(got, c.tokens);
        EXPECT_EQ(next_delimited_token(rest), "");
    }
    std::string_view rest;
    const std::string longer(300, 'z');
    rest = longer;
    EXPECT_EQ(next_delimited_token(rest), std::string(255, 'z'));
}

TEST_F(Delimited, ParsesIntoFieldsAfterClearingTheRecord) {
    Descriptor rec = Descriptor::make_record(
        {text_field(0, 5), text_field(5, 5), text_field(10, 5), long_field(15)});
    const auto fill = [&] {
        for (std::size_t i = 0; i < 3; ++i) put_bytes(rec, i, "old");
        set_long(rec, 3, 99);
    };
    fill();
    parse_delimited_record(*rt, "\"A\"\"B\",,\"x\",7", rec);
    EXPECT_EQ(stored(rec, 0), "A\"B  ");
    EXPECT_EQ(stored(rec, 1), "     ");
    EXPECT_EQ(stored(rec, 2), "x    ");
    EXPECT_EQ(get_long(rec, 3), 7);

    fill();
    parse_delimited_record(*rt, "", rec);  // an empty line leaves every field blank or zero
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stored(rec, i), "     ");
    EXPECT_EQ(get_long(rec, 3), 0);

    fill();
    parse_delimited_record(*rt, "\"only\"", rec);  // fewer tokens than fields
    EXPECT_EQ(stored(rec, 0), "only ");
    EXPECT_EQ(stored(rec, 1), "     ");
    EXPECT_EQ(get_long(rec, 3), 0);

    parse_delimited_record(*rt, "a,b,c,4,extra,more", rec);  // more tokens are ignored
    EXPECT_EQ(stored(rec, 2), "c    ");
    EXPECT_EQ(get_long(rec, 3), 4);
}

TEST_F(Delimited, ParseRulesForQuotesNumbersAndTabs) {
    Descriptor rec = Descriptor::make_record({text_field(0, 10), long_field(10)});
    parse_delimited_record(*rt, "\"abc\"def,1", rec);
    EXPECT_EQ(stored(rec, 0), "abc       ");
    EXPECT_EQ(get_long(rec, 1), 1);

    const std::vector<std::pair<std::string, std::int32_t>> numbers = {
        {"12.9", 12}, {"abc", 0}, {"-7", -7}, {"", 0}};
    for (const auto& [text, v] : numbers) {
        parse_delimited_record(*rt, "x," + text, rec);
        EXPECT_EQ(get_long(rec, 1), v) << text;
    }

    parse_delimited_record(*rt, "a\tb,3", rec);  // the tab reaches column 8
    EXPECT_EQ(stored(rec, 0), "a       b ");
    parse_delimited_record(*rt, "\tqr,5", rec);
    EXPECT_EQ(stored(rec, 0), "        qr");
    EXPECT_EQ(get_long(rec, 1), 5);
}

TEST_F(Delimited, TextsWithCommasComeBackUnchanged) {
    Descriptor rec = Descriptor::make_record({text_field(0, 12), text_field(12, 12)});
    put_bytes(rec, 0, "SMITH, JOHN");
    put_bytes(rec, 1, "x,y,");
    const std::string line = format_delimited_record(*rt, rec);
    Descriptor back = Descriptor::make_record({text_field(0, 12), text_field(12, 12)});
    parse_delimited_record(*rt, line, back);
    EXPECT_EQ(stored(back, 0), "SMITH, JOHN ");
    EXPECT_EQ(stored(back, 1), "x,y,        ");
}

}  // namespace
