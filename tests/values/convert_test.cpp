// Assignments between every pair of value types, text and number rules,
// DECIMAL packing, picture and screen-field conversions.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "values_fixture.h"

namespace {

using namespace values;
using values_test::FakeScreen;
using values_test::ValuesTest;

// The reading takes a leading integer and stops at the first byte that cannot belong to it, so a
// comma, a point or a letter ends the number, and a text without leading digits gives 0. Larger
// values wrap modulo 2^32: 4294967297 is 2^32 + 1 and comes out as 1.
TEST(TextToNumber, IntegerReading) {
    struct Case {
        const char* text;
        std::int32_t want;
    } cases[] = {
        {" 42 ", 42},
        {"4,200", 4},
        {"", 0},
        {"-7.9", -7},
        {"12.9", 12},
        {"-12.9", -12},
        {"abc", 0},
        {"+5", 5},
        {"4294967297", 1},
        {"-2147483648", INT32_MIN},
        {"   ", 0},
        {".75", 0},
        {"7abc", 7},
        // Only the first 32 bytes count: the 2 in position 33 is never read.
        {"00000000000000000000000000000012", 12},
        {"000000000000000000000000000000012", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(text_to_long(c.text), c.want) << '"' << c.text << '"';
}

// The longest prefix that forms a number counts and the rest is ignored. An exponent letter
// without digits is not part of it, so "1e" reads as 1, and a lone sign gives 0.
TEST(TextToNumber, RealReading) {
    struct Case {
        const char* text;
        double want;
    } cases[] = {
        {"2.5", 2.5}, {" -1e3 ", -1000}, {"abc", 0},        {".5", 0.5}, {"3.5x", 3.5},
        {"1e", 1},    {"-", 0},          {"1.5E-2", 0.015}, {"", 0},     {"+.25", 0.25},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(text_to_real(c.text), c.want) << '"' << c.text << '"';
    // Out of range is no error: too large a value becomes infinity and too small a one becomes
    // zero, so callers that store the result must cope with infinity.
    EXPECT_TRUE(std::isinf(text_to_real("1e999")));
    EXPECT_EQ(text_to_real("1e-999"), 0.0);
}

// The numbers come out with fourteen significant digits and no trailing zeros, which hides binary
// noise: 0.1 + 0.2 gives 0.3. The exponent form starts where the integer part needs a fifteenth
// digit, so 99999999999999 stays plain while 1e14 does not, and below 0.0001 at the other end.
TEST(NumberToText, GeneralFormOfFourteenDigits) {
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {2.5, "2.5"},       {1e20, "1e+20"},
        {0.1 + 0.2, "0.3"}, {1e-5, "1e-05"},
        {0.0001, "0.0001"}, {100.0, "100"},
        {-3.0, "-3"},       {123456789012345678.0, "1.2345678901235e+17"},
        {1e14, "1e+14"},    {99999999999999.0, "99999999999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(real_text(c.v), c.want);
    EXPECT_EQ(long_text(-12), "-12");
}

// Each numeric source into each numeric destination, by the narrowing rules.
TEST_F(ValuesTest, NumericNarrowing) {
    // Integers narrow by dropping high bits: 70000 - 65536 = 4464, and 300 - 256 = 44. A REAL is
    // first cut toward zero, then into a SHORT it keeps 15 low bits and takes bit 15 from its
    // sign: 40000 - 32768 = 7232, where plain 16-bit wrapping would give -25536. NaN and infinity
    // store 0.
    struct Case {
        Value src;
        const char* dst;  // "long", "short", "byte"
        std::int32_t want;
    } cases[] = {
        {long_value(70000), "short", 4464},   {long_value(-70000), "short", -4464},
        {long_value(300), "byte", 44},        {long_value(-1), "byte", 255},
        {long_value(-1), "short", -1},        {real_value(2.5), "long", 2},
        {real_value(-2.5), "long", -2},       {real_value(-0.5), "long", 0},
        {real_value(3e9), "long", 852516352},  // bit 31 from the sign, bits 0..30 kept
        {real_value(40000.0), "short", 7232}, {real_value(65536.0), "short", 0},
        {real_value(-1.0), "short", -1},      {real_value(300.7), "byte", 44},
        {real_value(NAN), "long", 0},         {real_value(INFINITY), "short", 0},
        {short_value(-5), "long", -5},        {byte_value(200), "long", 200},
        {byte_value(200), "short", 200},      {short_value(-2), "byte", 254},
        {text_value("70000"), "short", 4464}, {text_value("300"), "byte", 44},
        {text_value("-1.9"), "byte", 255},
    };
    for (const auto& c : cases) {
        // A name other than "long" or "short" falls through to BYTE, so a misspelt destination in
        // the table would be tested as BYTE without notice.
        Descriptor d = std::string(c.dst) == "long"    ? Descriptor::make_long()
                       : std::string(c.dst) == "short" ? Descriptor::make_short()
                                                       : Descriptor::make_byte();
        store_value(*rt, c.src, d);
        // Reading back through long_of widens by the destination's own rule: a SHORT keeps its
        // sign, a BYTE counts from 0 to 255. That is why -1 stored in a BYTE is expected as 255.
        EXPECT_EQ(long_of(d), c.want) << value_text(*rt, c.src) << " into " << c.dst;
    }
}

// Here the sign rule and plain wrapping differ. The low 32 bits of -3000000000 are 0x4D2FA200 with
// bit 31 clear, which would read as the positive 1294967296; setting the bit from the sign keeps
// the result negative.
TEST_F(ValuesTest, NegativeThreeBillionKeepsItsSignBit) {
    // -3e9 truncates to -3000000000, whose low 31 bits are 0x4D2FA200.
    Descriptor d = Descriptor::make_long();
    store_value(*rt, real_value(-3e9), d);
    EXPECT_EQ(static_cast<std::uint32_t>(long_of(d)), 0x80000000u | 0x4D2FA200u);
}

// Copies the stored bytes out of the descriptor, so that a test can compare the exact nibbles and
// not just the value they stand for.
std::vector<std::uint8_t> packed(const Descriptor& d) {
    return {d.bytes().begin(), d.bytes().end()};
}

// The first nibble is the sign, 8 for negative and 0 otherwise; the integer digits and the places
// follow, two nibbles to a byte. DECIMAL(3,1) needs 1 + 3 + 1 = 5 nibbles and so takes 3 bytes:
// -2.5 is 8, 002, 5 and a spare 0, or 80 02 50.
TEST_F(ValuesTest, DecimalPacking) {
    Descriptor d = Descriptor::make_decimal(3, 1);  // 3 bytes, the last low nibble unused
    store_value(*rt, real_value(-2.5), d);
    EXPECT_EQ(packed(d), (std::vector<std::uint8_t>{0x80, 0x02, 0x50}));
    EXPECT_EQ(value_text(*rt, d), "-2.5");
    EXPECT_EQ(long_of(d), -2);

    Descriptor odd = Descriptor::make_decimal(3, 2);  // 3 bytes, every nibble used
    // Too many integer digits keep the leading ones: 12345 leaves 123 in the three integer
    // nibbles, the 45 is dropped, and the places stay 00. The stored value is therefore 123, not
    // 345 and not 12345 modulo anything.
    store_value(*rt, long_value(12345), odd);         // more integer digits than declared
    EXPECT_EQ(packed(odd), (std::vector<std::uint8_t>{0x01, 0x23, 0x00}));
    EXPECT_DOUBLE_EQ(real_of(odd), 123.0);

    // Excess places are rounded, not cut: 9.876 becomes 9.88. The blanks around the text do not
    // count.
    store_value(*rt, text_value(" 9.876 "), odd);
    EXPECT_EQ(packed(odd), (std::vector<std::uint8_t>{0x00, 0x09, 0x88}));

    // Infinities and NaN have no digits: they store zero with their sign.
    store_value(*rt, real_value(-INFINITY), odd);
    EXPECT_EQ(packed(odd), (std::vector<std::uint8_t>{0x80, 0x00, 0x00}));
    store_value(*rt, real_value(NAN), odd);
    EXPECT_EQ(packed(odd), (std::vector<std::uint8_t>{0x00, 0x00, 0x00}));
}

// The expected text comes from snprintf, so rounding follows the binary value and not the decimal
// literal. 1.005 is stored slightly below itself and gives 1.00, and 2.675 gives 2.67 for the same
// reason.
TEST_F(ValuesTest, DecimalRoundsAsTheFormattingDoes) {
    for (double v : {1.005, 2.675, 0.125, -0.005, 1234.5}) {
        Descriptor d = Descriptor::make_decimal(4, 2);
        store_value(*rt, real_value(v), d);
        char want[32];
        // Width 8 is the sign, four integer digits, the point and two places, zero-filled to match
        // DECIMAL(4,2); 1.005 gives "+0001.00". The 8 and the 2 must change together with the
        // shape used for the descriptor.
        std::snprintf(want, sizeof want, "%+#0*.*f", 8, 2, v);
        std::string got = decimal_text(d.bytes(), 4, 2);
        // decimal_text writes a sign only for negative values, while the format above always
        // writes one.
        if (got[0] != '-') got.insert(0, 1, '+');
        EXPECT_EQ(got, want) << v;
    }
}

TEST_F(ValuesTest, DecimalOfTheSameShapeIsCopiedByteForByte) {
    // A negative zero survives only a byte copy.
    std::uint8_t raw[2] = {0x80, 0x00};
    Descriptor d = Descriptor::make_decimal(2, 0);
    store_value(*rt, decimal_value(raw, 2, 0), d);
    EXPECT_EQ(packed(d), (std::vector<std::uint8_t>{0x80, 0x00}));
    // DECIMAL(3,0) also fills two bytes, but its digit count differs, so this pair is not of the
    // same shape. The check compares values only, and a comparison of doubles does not tell -0.0
    // from 0.0, so the sign nibble is left open here.
    Descriptor other = Descriptor::make_decimal(3, 0);
    store_value(*rt, decimal_value(raw, 2, 0), other);
    EXPECT_DOUBLE_EQ(real_of(other), 0.0);
}

// Text is aligned left: a shorter destination loses the right end and a longer one is filled with
// blanks. The last step puts 12 bytes back into the 35-byte field and expects 23 blanks, so
// nothing of the longer name may remain behind the copy.
TEST_F(ValuesTest, StringCopiesCutOrPad) {
    Descriptor name = Descriptor::make_string(35), fax = Descriptor::make_string(12);
    assign_text(*rt, "JONES HARDWARE AND FEED SUPPLY COMPANY", name);
    EXPECT_EQ(text_of(name), "JONES HARDWARE AND FEED SUPPLY COMP");
    assign_value(*rt, name, fax);
    EXPECT_EQ(text_of(fax), "JONES HARDWA");
    assign_value(*rt, fax, name);
    EXPECT_EQ(text_of(name), "JONES HARDWA" + std::string(23, ' '));
}

// Members of one buffer that lie over each other, of every length up to
// past the longest moved without a call, shifted either way: the copy is
// that of memmove, whatever the lengths and the overlap.
TEST_F(ValuesTest, StringCopiesBetweenMembersThatOverlap) {
    using F = FieldLayout;
    // The furthest byte touched is 17 + 70 = 87, inside the 100-byte buffer. The letters repeat
    // after 26 bytes and the shifts stay at 17 or less, so a byte taken from the wrong offset
    // within that range shows up as another letter.
    for (std::size_t n = 1; n <= 70; ++n) {
        for (std::size_t from_at : {0u, 1u, 3u, 8u, 17u}) {
            for (std::size_t to_at : {0u, 1u, 3u, 8u, 17u}) {
                std::vector<std::uint8_t> buffer(100);
                for (std::size_t i = 0; i < buffer.size(); ++i)
                    buffer[i] = static_cast<std::uint8_t>('A' + i % 26);
                std::vector<std::uint8_t> want = buffer;
                std::memmove(want.data() + to_at, want.data() + from_at, n);
                // The record lies over the buffer itself, so the assignment changes the buffer in
                // place. Comparing the whole buffer afterwards also catches bytes written outside
                // the destination field.
                Descriptor rec = Descriptor::group_over(
                    buffer, {F::string_field(from_at, n), F::string_field(to_at, n)});
                const auto members = rec.flat_members();
                assign_value(*rt, members[0], members[1]);
                ASSERT_EQ(buffer, want) << n << " bytes from " << from_at << " to " << to_at;
            }
        }
    }
}

// An assignment settled once does what assign_value does at each run, for
// every way of moving the bytes (each length where the pieces change, cut,
// padded, a picture STRING's text) and for the pairs that are converted,
// and it reads the source as it is at the run, not as it was when settled.
TEST_F(ValuesTest, SettledAssignmentDoesWhatTheAssignmentDoes) {
    // Writes through the descriptor into its storage, whatever its kind. A number filled this way
    // holds the bit pattern of letters, not a chosen value.
    const auto fill = [](const Descriptor& d, char first) {
        auto b = d.bytes();
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i % 26);
    };
    const auto bytes = [](const Descriptor& d) {
        return std::vector<std::uint8_t>(d.bytes().begin(), d.bytes().end());
    };
    // Takes a maker and not a destination because two separate but equal destinations are needed,
    // one for assign_value and one for the settled assignment. Both begin with the same letters,
    // so a byte that one way writes and the other leaves alone shows as a difference.
    const auto check = [&](const Descriptor& src, const auto& make_dst, const std::string& what) {
        Descriptor want = make_dst(), got = make_dst();
        fill(want, 'a');
        fill(got, 'a');
        // Must stay before the loop: the source is refilled after settling, and the second round
        // with another first letter would expose contents remembered from settling or from the
        // first run.
        const Assignment settled(src, got);
        for (const char first : {'A', 'K'}) {
            // A constant is left as it was made, so for a constant source both rounds assign the
            // same text.
            if (src.kind() != DescriptorKind::string_constant) fill(src, first);
            assign_value(*rt, src, want);
            settled.run(*rt);
            ASSERT_EQ(bytes(got), bytes(want)) << what << ", source from " << first;
        }
    };
    // Lengths on and next to powers of two reach the places where a copy by pieces changes its
    // pieces. 300 goes past the 255 bytes that a conversion to text keeps.
    const std::size_t lengths[] = {1, 2, 3, 4, 7, 8, 15, 16, 17, 32, 33, 64, 65, 300};
    for (const std::size_t from : lengths) {
        for (const std::size_t to : lengths) {
            check(
                Descriptor::make_string(from), [to] { return Descriptor::make_string(to); },
                std::to_string(from) + " into " + std::to_string(to));
        }
    }
    for (const int width : {12, 255}) {
        const auto pic = std::make_shared<const Picture>(Picture::string(width));
        for (const std::size_t to : {7u, 12u, 255u, 300u}) {
            check(
                Descriptor::make_picture_string(pic), [to] { return Descriptor::make_string(to); },
                "picture " + std::to_string(width) + " into " + std::to_string(to));
        }
    }
    // Converted, not copied.
    const auto six = std::make_shared<const Picture>(Picture::string(6));
    // The -42 does not reach the assignment, since check overwrites the source with letters before
    // each run. What is compared is the text of the resulting number, cut or padded to five bytes.
    check(
        Descriptor::make_long(-42), [] { return Descriptor::make_string(5); }, "LONG into STRING");
    check(
        Descriptor::string_constant("123"), [] { return Descriptor::make_long(); },
        "constant into LONG");
    check(
        Descriptor::make_string(3), [six] { return Descriptor::make_picture_string(six); },
        "STRING into picture");
}

// Assignments settled together leave both records exactly as the separate
// assignments do, in order, and come to one move only where the pairs are
// plain copies that follow each other in both records.
TEST_F(ValuesTest, AssignmentsMergedLeaveWhatTheSeparateOnesLeave) {
    using F = FieldLayout;
    const auto twelve = std::make_shared<const Picture>(Picture::string(12));
    struct Case {
        const char* what;
        std::vector<std::pair<F, F>> pairs;  // source, destination, in one 300-byte record
        // The number of moves expected to remain after merging, not the number of pairs.
        std::size_t moves;
    };
    const auto s = F::string_field;
    // A pair joins the one before it when its source begins where the copied bytes end and its
    // target begins where the previous target ends. Ten bytes cut to 8 are therefore continued
    // from offset 8, not 10. Padding ends a run, because blanks would lie between the pieces, but
    // a padded pair may be the last of one. Targets that overlap sources stay apart: with 0 to 5
    // and 10 to 15, the second pair must read bytes the first has just written.
    const std::vector<Case> cases = {
        {"the mail copies",
         {{s(0, 35), s(100, 35)},
          {s(35, 35), s(135, 35)},
          {s(70, 20), s(170, 20)},
          {s(90, 2), s(190, 2)},
          {s(92, 7), s(192, 7)}},
         1},
        {"a gap between the sources", {{s(0, 10), s(100, 10)}, {s(12, 8), s(110, 8)}}, 2},
        {"a gap between the targets", {{s(0, 10), s(100, 10)}, {s(10, 10), s(111, 10)}}, 2},
        {"in the other order", {{s(10, 10), s(110, 10)}, {s(0, 10), s(100, 10)}}, 2},
        {"the first padded", {{s(0, 10), s(100, 12)}, {s(10, 10), s(112, 10)}}, 2},
        {"the last padded", {{s(0, 10), s(100, 10)}, {s(10, 5), s(110, 10)}}, 1},
        {"the first cut, the next from its cut",
         {{s(0, 10), s(100, 8)}, {s(8, 10), s(108, 10)}},
         1},
        {"the first cut, the next after it", {{s(0, 10), s(100, 8)}, {s(10, 10), s(108, 10)}}, 2},
        {"targets over the sources", {{s(0, 10), s(5, 10)}, {s(10, 10), s(15, 10)}}, 2},
        {"each target the next source", {{s(0, 10), s(10, 10)}, {s(10, 10), s(20, 10)}}, 2},
        {"a number between",
         {{s(0, 10), s(100, 10)}, {F::long_field(10), s(110, 11)}, {s(14, 10), s(121, 10)}},
         3},
        {"a number as target", {{s(0, 4), s(100, 4)}, {s(4, 4), F::long_field(104)}}, 2},
        {"a picture source", {{F::picture_field(0, twelve), s(100, 12)}, {s(12, 8), s(112, 8)}}, 1},
        {"into a picture", {{s(0, 12), s(100, 12)}, {s(12, 12), F::picture_field(112, twelve)}}, 2},
        {"eighty bytes", {{s(0, 40), s(100, 40)}, {s(40, 40), s(140, 40)}}, 1},
        {"128 bytes", {{s(0, 64), s(150, 64)}, {s(64, 64), s(214, 64)}}, 1},
        {"150 bytes",
         {{s(0, 50), s(140, 50)}, {s(50, 50), s(190, 50)}, {s(100, 40), s(240, 60)}},
         1},
        {"two runs",
         {{s(0, 3), s(100, 3)}, {s(3, 3), s(103, 3)}, {s(7, 3), s(106, 3)}, {s(10, 1), s(109, 1)}},
         2},
    };
    for (const Case& c : cases) {
        std::vector<F> fields;
        // Source and destination alternate in the field list, so pair i is found at members 2i and
        // 2i + 1 below.
        for (const auto& [from, to] : c.pairs) fields.insert(fields.end(), {from, to});
        Descriptor want = Descriptor::make_record(fields, 300),
                   got = Descriptor::make_record(fields, 300);
        const std::vector<Descriptor> w = want.flat_members(), g = got.flat_members();
        Assignments settled;
        // The order of adding is the order of the assignments and must be kept, since a later pair
        // may read what an earlier one wrote.
        for (std::size_t i = 0; i < c.pairs.size(); ++i) settled.add(g[2 * i], g[2 * i + 1]);
        EXPECT_EQ(settled.moves(), c.moves) << c.what;
        for (const char first : {'A', 'K'}) {
            // Both records are reset to the same bytes before each round, as the previous round
            // has changed the targets and, where they overlap, the sources too.
            for (const Descriptor* rec : {&want, &got}) {
                auto b = rec->bytes();
                for (std::size_t i = 0; i < b.size(); ++i)
                    b[i] = static_cast<std::uint8_t>(i % 7 == 0 ? '7' : first + i % 26);
            }
            for (std::size_t i = 0; i < c.pairs.size(); ++i)
                assign_value(*rt, w[2 * i], w[2 * i + 1]);
            settled.run(*rt);
            // The whole record is compared, so a merged move that runs past its last target fails
            // even if the targets themselves are right.
            ASSERT_TRUE(std::equal(want.bytes().begin(), want.bytes().end(), got.bytes().begin()))
                << c.what << ", bytes from " << first;
        }
    }
}

TEST_F(ValuesTest, StringVariableSourceUsesItsWholeLength) {
    std::string long_text(300, 'x');
    long_text[299] = 'y';
    Descriptor big = Descriptor::make_string(300), copy = Descriptor::make_string(300);
    // The bytes are put in directly because assign_text would keep only the first 255. The y in
    // the last byte then proves that the copy reached the end.
    std::memcpy(big.bytes().data(), long_text.data(), 300);
    assign_value(*rt, big, copy);
    EXPECT_EQ(text_of(copy), long_text);
    // Any other kind gives at most 255 bytes.
    EXPECT_EQ(value_text(*rt, big).size(), 255u);
    assign_text(*rt, long_text, copy);
    EXPECT_EQ(text_of(copy), std::string(255, 'x') + std::string(45, ' '));
}

TEST_F(ValuesTest, NumbersBecomeText) {
    Descriptor s = Descriptor::make_string(8);
    struct Case {
        Value v;
        const char* want;
    } cases[] = {
        {long_value(-12), "-12     "},     {byte_value(200), "200     "},
        {short_value(-32768), "-32768  "}, {real_value(2.5), "2.5     "},
        {real_value(1e20), "1e+20   "},
    };
    for (const auto& c : cases) {
        store_value(*rt, c.v, s);
        EXPECT_EQ(text_of(s), c.want);
    }
    // The zero before the point is written even though the integer digit is 0, and the sign stays
    // with it.
    std::uint8_t dec[2] = {0x80, 0x25};  // DECIMAL(1,2): sign, digit 0, places 2 and 5
    store_value(*rt, decimal_value(dec, 1, 2), s);
    EXPECT_EQ(text_of(s), "-0.25   ");
}

// Every cell of the conversion table: a source of each type holding 42 goes
// into a destination of each type and reads back as 42.
TEST_F(ValuesTest, EveryCellOfTheTable) {
    FakeScreen screen;
    rt->set_screen_fields(&screen);
    auto pic = std::make_shared<const Picture>(Picture::string(6));
    Descriptor dec_var = Descriptor::make_decimal(4, 2);
    Descriptor pic_var = Descriptor::make_picture_string(pic);
    // Values of variables and constants refer to the descriptor's storage.
    Descriptor real_k = Descriptor::real_constant(42.0), long_k = Descriptor::long_constant(42),
               short_k = Descriptor::short_constant(42), byte_k = Descriptor::byte_constant(42),
               text_k = Descriptor::string_constant("42");

    // Makes a fresh source on every call, because a value on a stack is used up by the conversion
    // and has to be pushed again for each destination.
    auto source = [&](int code) -> Value {
        switch (code) {
            case 0: {
                std::uint8_t p[3] = {0x00, 0x42, 0x00};  // DECIMAL(3,1) 042.0
                return decimal_value(p, 3, 1);
            }
            case 1: {
                store_value(*rt, long_value(42), dec_var);
                return load_value(*rt, dec_var, Role::source);
            }
            case 2:
                return real_value(42.0);
            case 3:
                push_real(*rt, 42.0);
                return load_value(*rt, Descriptor::real_stack(), Role::source);
            case 4:
                return load_value(*rt, real_k, Role::source);
            case 5:
                return long_value(42);
            case 6:
                push_long(*rt, 42);
                return load_value(*rt, Descriptor::long_stack(), Role::source);
            case 7:
                return load_value(*rt, long_k, Role::source);
            case 8:
                return short_value(42);
            case 9:
                return load_value(*rt, short_k, Role::source);
            case 10:
                return byte_value(42);
            case 11:
                return load_value(*rt, byte_k, Role::source);
            case 12:
                return text_value("42");
            case 13:
                push_string(*rt, "42");
                return load_value(*rt, Descriptor::string_stack(), Role::source);
            case 14:
                screen.shown[{3, 3}] = "42";
                return load_value(*rt, Descriptor::screen_text(3, 3, 4, 7), Role::source);
            case 15:
                return load_value(*rt, text_k, Role::source);
            case 16:
                screen.shown[{4, 4}] = "42    ";
                return load_value(*rt, Descriptor::screen_picture(4, 4, 7, pic), Role::source);
            default: {
                assign_text(*rt, "42", pic_var);
                return load_value(*rt, pic_var, Role::source);
            }
        }
    };

    for (int s = 0; s < value_type_count; ++s) {
        for (int t = 0; t < value_type_count; ++t) {
            Value src = source(s);
            // Guards the table itself: if a maker or loader gave another type, the cell would pass
            // while testing a different conversion.
            ASSERT_EQ(static_cast<int>(src.type), s);
            std::string got;
            switch (t) {
                case 0: {
                    // A temporary has no descriptor behind it, so its type must be set before the
                    // conversion, and for DECIMAL the digits and places as well, since they decide
                    // the packing.
                    Value dst;
                    dst.type = ValueType::decimal_temp;
                    dst.digits = 3;
                    dst.places = 0;
                    convert_value(*rt, src, dst);
                    got = real_text(value_real(*rt, dst));
                    break;
                }
                case 2:
                case 5:
                case 8:
                case 10:
                case 12: {
                    Value dst;
                    dst.type = static_cast<ValueType>(t);
                    convert_value(*rt, src, dst);
                    got = value_text(*rt, dst);
                    break;
                }
                case 3:
                    // The result is popped at once, which checks the value and leaves the stack as
                    // it was for the next cell.
                    store_value(*rt, src, Descriptor::real_stack());
                    got = real_text(pop_real(*rt));
                    break;
                case 6:
                    store_value(*rt, src, Descriptor::long_stack());
                    got = long_text(pop_long(*rt));
                    break;
                case 13:
                    store_value(*rt, src, Descriptor::string_stack());
                    got = pop_string(*rt);
                    break;
                case 14:
                    // The destination fields stand at other positions than the source fields, so
                    // the text found there can only come from this conversion and not from the
                    // source.
                    store_value(*rt, src, Descriptor::screen_text(9, 9, 5, 7));
                    got = screen.shown[{9, 9}];
                    break;
                case 16:
                    store_value(*rt, src, Descriptor::screen_picture(10, 10, 7, pic));
                    got = screen.shown[{10, 10}];
                    break;
                default: {
                    Descriptor d = t == 1    ? Descriptor::make_decimal(3, 1)
                                   : t == 4  ? Descriptor::make_real()
                                   : t == 7  ? Descriptor::make_long()
                                   : t == 9  ? Descriptor::make_short()
                                   : t == 11 ? Descriptor::make_byte()
                                   : t == 15 ? Descriptor::make_string(5)
                                             : Descriptor::make_picture_string(pic);
                    // Loading for the destination role yields a value that refers to the storage
                    // of d, so the conversion writes into d and the result is read from there.
                    Value dst = load_value(*rt, d, Role::destination);
                    ASSERT_EQ(static_cast<int>(dst.type), t);
                    convert_value(*rt, src, dst);
                    got = value_text(*rt, d);
                    break;
                }
            }
            // Fixed-length destinations pad with blanks, hence the trimming: STRING(5) holds "42
            // ".
            EXPECT_EQ(std::string(values_test::trim(got)), "42")
                << "source " << s << " destination " << t;
        }
    }
    // Pushes and pops must balance over the whole table. A conversion that left its operand behind
    // would still give 42 in its cell and be noticed only here.
    EXPECT_TRUE(rt->stacks().longs.empty());
    EXPECT_TRUE(rt->stacks().reals.empty());
    EXPECT_TRUE(rt->stacks().strings.empty());
}

// The picture has ten digit places, filled from the right with zeros in front: 1234567 becomes
// 0001234567 and is shown as 000 123-4567. The enclosing letters take no room, so the field is 12
// bytes long.
TEST_F(ValuesTest, PatternPictureStringField) {
    auto pattern = std::make_shared<const Picture>(*Picture::pattern("P### ###-####P"));
    Descriptor fax = Descriptor::make_picture_string(pattern);
    store_value(*rt, long_value(1234567), fax);
    EXPECT_EQ(text_of(fax), "000 123-4567");
    store_value(*rt, real_value(5551234567.0), fax);
    EXPECT_EQ(text_of(fax), "555 123-4567");
    // Back to a number through the picture; to a STRING as stored text.
    EXPECT_DOUBLE_EQ(real_of(fax), 5551234567.0);
    Descriptor out = Descriptor::make_string(12);
    assign_value(*rt, fax, out);
    EXPECT_EQ(text_of(out), "555 123-4567");
    // A STRING source is stored unchanged, not formatted.
    assign_text(*rt, "call me", fax);
    EXPECT_EQ(text_of(fax), "call me     ");
}

// The stored text is read by the field's own picture, so 1/5/89 is month, day and year, with 89
// taken as 1989, although formatting would not have produced that spelling.
TEST_F(ValuesTest, DatePictureFieldsConvertThroughTheirPictures) {
    auto mdy = std::make_shared<const Picture>(Picture::date(1, '/'));
    auto ymd = std::make_shared<const Picture>(Picture::date(10, '-'));
    Descriptor shown = Descriptor::make_picture_string(mdy),
               other = Descriptor::make_picture_string(ymd);
    Descriptor serial = Descriptor::make_long();
    assign_text(*rt, "1/5/89", shown);  // a text is stored as typed
    assign_value(*rt, shown, serial);
    EXPECT_EQ(long_of(serial), date_to_serial(1, 5, 1989));
    store_value(*rt, long_value(date_to_serial(12, 25, 1999)), shown);
    EXPECT_EQ(text_of(shown), "12/25/99");
    // Two picture fields go through the number between them. A copy of the text would have left
    // 12/25/99 in the second field, in the wrong order for its picture.
    assign_value(*rt, shown, other);  // parsed back, then formatted again
    EXPECT_EQ(text_of(other), "1999-12-25");
}

TEST_F(ValuesTest, ScreenFields) {
    FakeScreen screen;
    auto date = std::make_shared<const Picture>(Picture::date(1, '/'));
    Descriptor field = Descriptor::screen_text(3, 55, 6, 0x17);
    Descriptor date_field = Descriptor::screen_picture(7, 35, 0x70, date);

    // Without a screen nothing is shown and the fields read as blanks.
    assign_text(*rt, "hello", field);
    // Six blanks are the field's own width; the text assigned without a screen is not kept for
    // later, as the single write counted below confirms.
    EXPECT_EQ(value_text(*rt, field), "      ");

    rt->set_screen_fields(&screen);
    assign_text(*rt, "REPORT.TXT", field);
    ASSERT_EQ(screen.writes.size(), 1u);
    EXPECT_EQ(screen.writes[0].text, "REPORT");
    EXPECT_EQ(screen.writes[0].row, 3);
    EXPECT_EQ(screen.writes[0].column, 55);
    EXPECT_EQ(screen.writes[0].attribute, 0x17);
    // A shorter text is padded to the field's width before it is written, so the letters of REPORT
    // behind the AB are wiped from the screen.
    assign_text(*rt, "AB", field);
    EXPECT_EQ(screen.writes[1].text, "AB    ");
    EXPECT_EQ(value_text(*rt, field), "AB    ");

    store_value(*rt, long_value(date_to_serial(1, 5, 1989)), date_field);
    EXPECT_EQ(screen.writes.back().text, " 1/05/89");
    // The field keeps no number of its own: the date is read back from the shown text through the
    // picture, which accepts the blank before the month.
    EXPECT_EQ(long_of(date_field), date_to_serial(1, 5, 1989));
}

}  // namespace
