// Comparison by the left operand's type, the text order with its tail rule
// and collating table, and truth in conditions.
#include <cmath>
#include <numeric>

#include "values_fixture.h"

namespace {

using namespace values;
using values_test::ValuesTest;

TEST_F(ValuesTest, TextOrder) {
    struct Case {
        std::string a, b;
        int want;
    } cases[] = {
        {"ABC", "ABC  ", 0},  {"abc", "ABC", 1},
        {"AB", "AB\x82", 1},  // a high byte in the tail counts below the blank
        {"AB\x82", "AB", -1}, {"AB", "AB\x01", 1},  // so does a control byte
        {"AB", "AB  x", -1},                        // the first non-blank of the tail decides
        {"10", "9", -1},      {"", "    ", 0},
        {"B", "AZZZ", 1},     {"\xE9", "z", 1},  // unsigned bytes within the common length
        {"AB", "ABC", -1},
    };
    for (const auto& c : cases) {
        Descriptor a = Descriptor::string_constant(c.a), b = Descriptor::string_constant(c.b);
        EXPECT_EQ(compare_values(*rt, a, b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST_F(ValuesTest, MixedTypesFollowTheLeftOperand) {
    Descriptor ten = Descriptor::string_constant("10"), s123 = Descriptor::string_constant("00123");
    struct Case {
        const char* what;
        Value l, r;
        int want;
    } cases[] = {
        {"STRING 10 vs LONG 9", text_value("10"), long_value(9), 1},
        {"STRING 00123 vs LONG 123", text_value("00123"), long_value(123), 0},
        {"LONG 9 vs STRING 10", long_value(9), text_value("10"), -1},
        {"LONG -1 vs BYTE 255", long_value(-1), byte_value(255), -1},
        {"SHORT -1 vs BYTE 255", short_value(-1), byte_value(255), -1},
        {"BYTE 255 vs SHORT -1", byte_value(255), short_value(-1), 1},
        {"BYTE 200 vs LONG 100", byte_value(200), long_value(100), 1},
        {"REAL 2.5 vs LONG 2", real_value(2.5), long_value(2), 1},
        {"LONG 2 vs REAL 2.5", long_value(2), real_value(2.5), -1},
        {"SHORT 5 vs STRING 5.5", short_value(5), text_value("5.5"), -1},
        {"LONG 2147483647 vs SHORT -1", long_value(2147483647), short_value(-1), 1},
        {"REAL vs text that is no number", real_value(0.0), text_value("abc"), 0},
        {"LONG 123456 vs STRING 123456", long_value(123456), text_value(" 123456 "), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_values(*rt, c.l, c.r), c.want) << c.what;

    std::uint8_t dec[2] = {0x01, 0x50};  // DECIMAL(1,2) 1.50
    EXPECT_EQ(compare_values(*rt, decimal_value(dec, 1, 2), real_value(1.5)), 0);
    EXPECT_EQ(compare_values(*rt, long_value(1), decimal_value(dec, 1, 2)), -1);
}

// The date of a record against the entered date, a picture field against a
// number: both through the picture.
TEST_F(ValuesTest, PictureFieldsCompareAsTheirValues) {
    auto pattern = std::make_shared<const Picture>(*Picture::pattern("P### ###-####P"));
    Descriptor fax = Descriptor::make_picture_string(pattern);
    assign_text(*rt, "555 123-4567", fax);
    EXPECT_EQ(compare_values(*rt, load_value(*rt, fax, Role::source), real_value(5551234567.0)), 0);
    // Against a text it is text order.
    EXPECT_EQ(compare_values(*rt, load_value(*rt, fax, Role::source), text_value("555 123-4567")),
              0);
}

runtime::OptionsTable with_collation(const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    runtime::OptionsTable t;
    std::vector<std::uint8_t> bytes(t.bytes().begin(), t.bytes().end());
    edit(bytes);
    t.replace(bytes);
    return t;
}

TEST_F(ValuesTest, CollatingTable) {
    // Without a loaded table bytes compare by value.
    EXPECT_EQ(compare_text(rt->options(), "abc", "ABC"), 1);

    // Lower case weighs as upper case.
    rt->options() = with_collation([](std::vector<std::uint8_t>& b) {
        for (int c = 'a'; c <= 'z'; ++c)
            b[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 32);
    });
    ASSERT_TRUE(rt->options().collation_loaded());
    EXPECT_EQ(
        compare_values(*rt, Descriptor::string_constant("abc"), Descriptor::string_constant("ABC")),
        0);
    EXPECT_EQ(
        compare_values(*rt, Descriptor::string_constant("abd"), Descriptor::string_constant("ABC")),
        1);
    // The tail is never translated: byte 130 still counts below the blank
    // even when the table weighs it high.
    rt->options() = with_collation([](std::vector<std::uint8_t>& b) { b[130] = 'z'; });
    EXPECT_EQ(compare_text(rt->options(), "AB", "AB\x82"), 1);
    EXPECT_EQ(compare_text(rt->options(), "AB\x82", "ABA"), 1);

    // The unchanged table switched on changes nothing.
    rt->options() = with_collation([](std::vector<std::uint8_t>&) {});
    EXPECT_EQ(compare_text(rt->options(), "abc", "ABC"), 1);

    // Digits after letters.
    rt->options() = with_collation([](std::vector<std::uint8_t>& b) {
        for (int c = '0'; c <= '9'; ++c)
            b[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(200 + c - '0');
    });
    EXPECT_EQ(compare_text(rt->options(), "1", "A"), 1);
}

TEST_F(ValuesTest, LongTextsCollateAcrossBlocks) {
    rt->options() = with_collation([](std::vector<std::uint8_t>& b) { b['x'] = 'X'; });
    std::vector<std::uint8_t> a(3000, 'x'), b(3000, 'X');
    b[2500] = 'Y';
    Descriptor da = Descriptor::string_var(a), db = Descriptor::string_var(b);
    // Comparison works on the conversion to text: the first 255 bytes.
    EXPECT_EQ(compare_values(*rt, da, db), 0);
    EXPECT_EQ(compare_text(rt->options(), std::string(a.begin(), a.end()),
                           std::string(b.begin(), b.end())),
              -1);
}

TEST_F(ValuesTest, Truth) {
    std::uint8_t neg_dec[2] = {0x80, 0x10};
    struct Case {
        const char* what;
        Value v;
        int want;
    } cases[] = {
        {"LONG -5", long_value(-5), -1},
        {"LONG 0", long_value(0), 0},
        {"SHORT 3", short_value(3), 1},
        {"BYTE 0", byte_value(0), 0},
        {"BYTE 255", byte_value(255), 1},
        {"REAL -0.0", real_value(-0.0), 0},
        {"REAL 0.001", real_value(0.001), 1},
        {"REAL NaN", real_value(NAN), 1},
        {"DECIMAL -1.0", decimal_value(neg_dec, 2, 0), -1},
        {"blanks", text_value("    "), 0},
        {"empty text", text_value(""), 0},
        {"a NUL byte", text_value(std::string("  \0 ", 4)), 1},
        {"text 0", text_value("0"), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(value_truth(*rt, c.v), c.want) << c.what;

    // A STRING variable counts over its whole length.
    std::vector<std::uint8_t> field(300, ' ');
    field[290] = 'x';
    EXPECT_EQ(value_truth(*rt, Descriptor::string_var(field)), 1);
}

}  // namespace
