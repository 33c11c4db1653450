// Date and time serials, and formatting and parsing through every kind of
// picture.
#include <cstring>

#include "values_fixture.h"

namespace {

using namespace values;

// Checks the conversion of dates and times to serial numbers and back, then the formatting and
// parsing of text through pictures. Numbers and serials travel as plain decimal text: formatting
// turns that text into cells of a fixed width, and parsing turns typed or shown text back into it.
// Pictures come from factories that either throw or return an empty result for a bad description.
// Month names and the time marks come from an options table handed to each call, so the same
// picture can show different words. The last test takes pictures through their encoded bytes and
// back.
ScientificLayout sci(int digits, int places, int exponent_digits) {
    ScientificLayout s;
    s.integer_digits = digits;
    s.places = places;
    s.exponent_digits = exponent_digits;
    return s;
}

// googletest builds a new fixture for each test, so a test that replaces the options table does
// not affect the others.
class PictureTest : public ::testing::Test {
  protected:
    std::string show(const Picture& p, std::string_view plain) {
        return format_picture(options, plain, p);
    }
    std::string parse(const Picture& p, std::string_view text) {
        // The picture goes by pointer because parse_picture also accepts null, meaning plain
        // numeric text with no picture.
        return parse_picture(options, text, &p);
    }
    std::string show_serial(const Picture& p, std::int32_t serial) {
        return show(p, std::to_string(serial));
    }
    runtime::OptionsTable options;
};

TEST(DateSerials, Boundaries) {
    struct Case {
        int m, d, y;
        // A date that does not exist, or lies outside 1801 to 2099, gives -1. The first day is 4,
        // and the 100 years to 1901 hold 36500 + 24 leap days, as 1900 is not a leap year, so
        // 1/1/1901 is 4 + 36524 = 36528. A year of 89 is taken as 1989.
        std::int32_t want;
    } cases[] = {
        {1, 1, 1801, 4},      {1, 1, 1901, 36528}, {12, 31, 1900, 36527}, {12, 31, 2099, 109211},
        {2, 28, 1900, 36221}, {3, 1, 1900, 36222}, {2, 29, 1900, -1},     {2, 29, 2000, 72746},
        {1, 1, 2100, -1},     {12, 31, 1800, -1},  {1, 5, 89, 68674},     {1, 5, 1989, 68674},
        {13, 1, 1990, -1},    {0, 1, 1990, -1},    {4, 31, 1990, -1},     {4, 0, 1990, -1},
        {2, 29, 1804, 1158},  {2, 29, 1901, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_to_serial(c.m, c.d, c.y), c.want) << c.m << '/' << c.d << '/' << c.y;
    // Serials 0 to 3 name no date; 4 is the first valid one and 109211 the last.
    EXPECT_FALSE(serial_to_date(3));
    EXPECT_FALSE(serial_to_date(109212));
    EXPECT_FALSE(serial_to_date(0));
    EXPECT_EQ(serial_to_date(4), (DateParts{1, 1, 1801}));
    EXPECT_EQ(serial_to_date(109211), (DateParts{12, 31, 2099}));
}

// Every valid serial names a date that maps back to it, one day after the last.
TEST(DateSerials, EverySerialRoundTrips) {
    // The day before the first serial, so that the first pass meets the same next-day check as the
    // rest.
    DateParts prev{12, 31, 1800};
    for (std::int32_t s = first_date_serial; s <= last_date_serial; ++s) {
        auto d = serial_to_date(s);
        ASSERT_TRUE(d) << s;
        ASSERT_EQ(date_to_serial(d->month, d->day, d->year), s) << s;
        bool next_day = d->day == prev.day + 1 && d->month == prev.month && d->year == prev.year;
        // Day 1 may follow the last day of the month before, with January allowed after December.
        // The exact length of each month is held by the round trip above.
        bool next_month =
            d->day == 1 && (d->month == prev.month + 1 || (d->month == 1 && prev.month == 12));
        ASSERT_TRUE(next_day || next_month) << s;
        prev = *d;
    }
}

TEST(TimeSerials, PartsAndLimits) {
    // Times count hundredths of a second starting at 1, which leaves 0 free to mean no time. A day
    // has 24 x 60 x 60 x 100 = 8640000 of them, so 23:59:59.99 is 8640000.
    EXPECT_EQ(time_to_serial(0, 0, 0, 0), 1);
    EXPECT_EQ(time_to_serial(23, 59, 59, 99), 8640000);
    // Hour 24 is refused here, although the time pictures show midnight as 24:00.
    EXPECT_EQ(time_to_serial(24, 0), -1);
    EXPECT_EQ(time_to_serial(12, 60), -1);
    EXPECT_EQ(serial_to_time(8640000), (TimeParts{23, 59, 59, 99}));
    EXPECT_FALSE(serial_to_time(0));
    EXPECT_FALSE(serial_to_time(8640001));
}

TEST_F(PictureTest, StringPictures) {
    Picture p = Picture::string(7);
    EXPECT_EQ(show(p, "ABCDEFGHIJ"), "ABCDEFG");
    EXPECT_EQ(show(p, "AB"), "AB     ");
    // The explicit length keeps the NUL inside the string. Formatting stops there, so CD is not
    // shown and blanks fill the rest.
    EXPECT_EQ(show(p, std::string("AB\0CD", 5)), "AB     ");
    EXPECT_EQ(show(Picture::string(255), "x").size(), 255u);
    // Widths run from 1 to 255; both neighbours of that range throw.
    EXPECT_THROW(Picture::string(0), std::invalid_argument);
    EXPECT_THROW(Picture::string(256), std::invalid_argument);
}

TEST_F(PictureTest, PlainParse) {
    // Parsing keeps what can form a number and drops the rest without failing. Signs after a
    // digit, currency marks, commas and a second point vanish, so "1.2.3" gives 1.23 and "5-"
    // gives 5. Leading zeros go too, which turns "0.5" into ".5", and text with no digits gives
    // "0".
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"-12.50", "-12.50"},     {"abc", "0"},     {"", "0"},        {"007", "7"},
        {"1e5", "1E5"},           {"1e-5", "1E-5"}, {"--5", "-5"},    {"5-", "5"},
        {"$1,234.50", "1234.50"}, {"0.5", ".5"},    {"e5", "5"},      {"1.2.3", "1.23"},
        {" 42 ", "42"},           {"000", "0"},     {"-0e3", "-0E3"},
    };
    // A string picture wide enough for the text must read it just as no picture does.
    Picture s = Picture::string(20);
    for (const auto& c : cases) {
        EXPECT_EQ(parse_picture(options, c.text, nullptr), c.want) << '"' << c.text << '"';
        EXPECT_EQ(parse(s, c.text), c.want) << '"' << c.text << '"';
    }
    // Beyond the width nothing is read; without a picture beyond 300 characters.
    EXPECT_EQ(parse(Picture::string(3), "12345"), "123");
    // The two 9s lie past the 300-character limit, so they must not appear in the result.
    EXPECT_EQ(parse_picture(options, std::string(300, '1') + "99", nullptr), std::string(300, '1'));
}

TEST_F(PictureTest, TheEntryDatePicture) {
    Picture p = Picture::date(1, '/');
    ASSERT_EQ(p.width(), 8);
    // The month's first digit shows a blank in place of a zero, so January appears as " 1". The
    // day's first digit keeps its zero.
    EXPECT_EQ(p.cells()[0].cell_class, cell::digit | cell::blank_leading_zero);
    EXPECT_EQ(p.cells()[2], (PictureCell{'/', cell::literal}));
    // The final cell carries an extra flag marking the end of the template.
    EXPECT_EQ(p.cells()[7].cell_class, cell::digit | cell::last_cell);
    EXPECT_EQ(p.digit_cells(), 6);

    const std::int32_t jan5 = date_to_serial(1, 5, 1989);
    EXPECT_EQ(show_serial(p, jan5), " 1/05/89");
    EXPECT_EQ(show_serial(p, date_to_serial(12, 25, 1999)), "12/25/99");
    // A serial that names no date blanks the digits but keeps the separators, so 0 and 3 look
    // alike.
    EXPECT_EQ(show_serial(p, 0), "  /  /  ");
    EXPECT_EQ(show_serial(p, 3), "  /  /  ");
    struct Case {
        const char* typed;
        // Bad or empty entries parse to serial 0 and do not halt. Separators and blanks are loose,
        // and a four-digit year is read even though the picture is 8 wide. Short years belong to
        // the 1900s: "1/5/5" is 1905, and "2/29/00" fails because 1900 had no February 29.
        std::int32_t want;
    } cases[] = {
        {"1/5/89", jan5},
        {"01-05-1989", jan5},
        {" 1/05/89", jan5},
        {"\t1.5.89", jan5},
        {"13/45/89", 0},
        {"", 0},
        {"  /  /  ", 0},
        {"2/29/1900", 0},
        {"2/29/00", 0},
        {"1/1/2100", 0},
        {"1/5/5", date_to_serial(1, 5, 1905)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(p, c.typed), std::to_string(c.want)) << c.typed;
}

TEST_F(PictureTest, EveryDateFormatShowsAndReadsBack) {
    const std::int32_t jan5 = date_to_serial(1, 5, 1989);
    const std::int32_t dec31 = date_to_serial(12, 31, 2005);
    struct Case {
        // Format 4 does not pad the day but fills the whole text with blanks to 21 characters,
        // while format 3 pads the day itself. Formats 11 and 12 have no separators, so their
        // fields are told apart by position.
        int format;
        const char* jan5;
        const char* dec31;
    } cases[] = {
        {1, " 1/05/89", "12/31/05"},
        {2, " 1/05/1989", "12/31/2005"},
        {3, "JAN  5, 1989", "DEC 31, 2005"},
        {4, "January 5, 1989      ", "December 31, 2005    "},
        {5, " 5/01/89", "31/12/05"},
        {6, " 5/01/1989", "31/12/2005"},
        {7, " 5/JAN/89", "31/DEC/05"},
        {8, " 5/JAN/1989", "31/DEC/2005"},
        {9, "89/01/05", "05/12/31"},
        {10, "1989/01/05", "2005/12/31"},
        {11, "890105", "051231"},
        {12, "19890105", "20051231"},
    };
    for (const auto& c : cases) {
        Picture p = Picture::date(c.format, '/');
        EXPECT_EQ(show_serial(p, jan5), c.jan5) << c.format;
        EXPECT_EQ(parse(p, c.jan5), std::to_string(jan5)) << c.format;
        EXPECT_EQ(show_serial(p, dec31), c.dec31) << c.format;
        // Two-digit years always mean 19xx.
        std::int32_t back =
            c.format == 1 || c.format == 5 || c.format == 7 || c.format == 9 || c.format == 11
                ? date_to_serial(12, 31, 1905)
                : dec31;
        // Formats 1, 5, 7, 9 and 11 show just "05" for 2005, so they read back as 1905. The others
        // show all four digits of the year and return the same serial.
        EXPECT_EQ(parse(p, c.dec31), std::to_string(back)) << c.format;
    }
    EXPECT_THROW(Picture::date(0, '/'), std::invalid_argument);
    EXPECT_THROW(Picture::date(13, '/'), std::invalid_argument);
}

TEST_F(PictureTest, MonthNamesComeFromTheOptionsTable) {
    // The table is edited in a copy and put back whole with replace.
    std::vector<std::uint8_t> bytes(options.bytes().begin(), options.bytes().end());
    // Abbreviations take 4 bytes each, three letters and a NUL, and months count from 0, so March
    // is entry 2.
    std::memcpy(bytes.data() + runtime::OptionsTable::month_abbrev_offset + 4 * 2, "MRZ", 4);
    // Full names take 13 bytes each. The literal's 12 characters and its own NUL overwrite the
    // whole entry, leaving nothing of the old name behind.
    std::memcpy(bytes.data() + runtime::OptionsTable::month_name_offset + 13 * 2,
                "Maerz\0\0\0\0\0\0\0", 13);
    options.replace(bytes);
    const std::int32_t mar9 = date_to_serial(3, 9, 1990);
    // These factories take no options table, so the month words are looked up when a date is shown
    // or parsed.
    Picture abbrev = Picture::date(8, '-'), full = Picture::date(4, '/');
    EXPECT_EQ(show_serial(abbrev, mar9), " 9-MRZ-1990");
    EXPECT_EQ(show_serial(full, mar9), "Maerz 9, 1990        ");
    // Matched without regard to case; a name that is not in the table gives no date.
    EXPECT_EQ(parse(abbrev, "9 mrz 1990"), std::to_string(mar9));
    EXPECT_EQ(parse(abbrev, "9-MAR-1990"), "0");
    EXPECT_EQ(parse(full, "MAERZ 9 1990"), std::to_string(mar9));
    EXPECT_EQ(parse(Picture::date(3, '/'), "mrz 9 90"), std::to_string(mar9));
}

TEST_F(PictureTest, TimeFormats) {
    // Serial 1 is midnight. The 9:05 value carries 30 seconds, which just format 4 shows.
    const std::int32_t midnight = 1, t1305 = time_to_serial(13, 5),
                       t0905 = time_to_serial(9, 5, 30), t1230 = time_to_serial(12, 30);
    struct Case {
        int format;
        std::int32_t serial;
        // Midnight shows as 24:00, or 12:00AM in format 3, and not as 00:00. Serial 0 and serials
        // past the last one blank the digits and keep the colon.
        const char* want;
    } cases[] = {
        {1, midnight, "24:00"},    {1, t0905, " 9:05"},    {1, 0, "  :  "},
        {2, midnight, "2400"},     {2, t0905, "0905"},     {3, midnight, "12:00AM"},
        {3, t1305, " 1:05PM"},     {3, t1230, "12:30PM"},  {3, t0905, " 9:05AM"},
        {4, midnight, "24:00:00"}, {4, t0905, " 9:05:30"}, {4, 8640001, "  :  :  "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show_serial(Picture::time(c.format), c.serial), c.want) << c.format;

    struct Parse {
        int format;
        const char* typed;
        // Typing "00:00" gives 0, no time, while "24:00" gives midnight. Other marks can stand for
        // the colon, so "9.5" means 9:05 and not half past nine. Minutes or seconds of 60 give 0.
        // In format 3 hour 12 becomes 0 for AM and stays 12 for PM, but "1:05pm" in small letters
        // reads as 1:05 in the morning.
        std::int32_t want;
    } parses[] = {
        {1, "13:05", t1305},
        {1, "24:00", midnight},
        {1, "00:00", 0},
        {1, "25:00", 0},
        {1, "9.5", time_to_serial(9, 5)},
        {2, "1305", t1305},
        {2, "2400", midnight},
        {2, "0960", 0},
        {3, " 1:05PM", t1305},
        {3, "1:05pm", time_to_serial(1, 5)},
        {3, "12:30AM", time_to_serial(0, 30)},
        {3, "12:30PM", t1230},
        {3, "12:00AM", midnight},  // midnight reads back as midnight
        {4, " 9:05:30", t0905},
        {4, "0:0:0", 0},
        {4, "1:2:60", 0},
    };
    for (const auto& c : parses)
        EXPECT_EQ(parse(Picture::time(c.format), c.typed), std::to_string(c.want))
            << c.format << " " << c.typed;

    std::vector<std::uint8_t> bytes(options.bytes().begin(), options.bytes().end());
    // The mark is two letters and a NUL, so 3 bytes are copied.
    std::memcpy(bytes.data() + runtime::OptionsTable::pm_mark, "nm", 3);
    options.replace(bytes);
    EXPECT_EQ(show_serial(Picture::time(3), t1305), " 1:05nm");
}

TEST_F(PictureTest, ThePhonePattern) {
    auto compiled = Picture::pattern("P### ###-####P");
    // A bad pattern gives an empty result, so this must hold before the picture is read.
    ASSERT_TRUE(compiled);
    const Picture& p = *compiled;
    EXPECT_EQ(p.kind(), PictureKind::pattern);
    // The enclosing P marks take no cells: ten digits, a blank and a hyphen make 12.
    EXPECT_EQ(p.width(), 12);
    EXPECT_EQ(p.digit_cells(), 10);
    EXPECT_EQ(p.cells()[3], (PictureCell{' ', cell::literal}));
    EXPECT_EQ(p.cells()[7], (PictureCell{'-', cell::literal}));

    struct Case {
        // Digits fill the cells from the right, with zeros in front. The exponent is applied
        // first, then the fraction and the sign are dropped: 1.5E3 becomes 1500 and 15E-3 becomes
        // 0. Leading zeros do not count, so "0005551234567" fits, but eleven real digits turn
        // every cell into a star.
        const char* plain;
        const char* want;
    } cases[] = {
        {"5551234567", "555 123-4567"},
        {"1234567", "000 123-4567"},
        {"0", "000 000-0000"},
        {"", "000 000-0000"},
        {"12345678901", "************"},
        {"5551234567.9", "555 123-4567"},
        {"5.551234567E9", "555 123-4567"},
        {"1.5E3", "000 000-1500"},
        {"15E-3", "000 000-0000"},
        {"-42", "000 000-0042"},
        {"0005551234567", "555 123-4567"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(p, c.plain), c.want) << c.plain;

    EXPECT_EQ(parse(p, "555 123-4567"), "5551234567");
    // Parsing keeps the leading zeros, one character for each digit cell, unlike plain numeric
    // parsing.
    EXPECT_EQ(parse(p, "000 123-4567"), "0001234567");
    EXPECT_EQ(parse(p, "5x5 1 3-4567"), "5051034567");  // non-digits at digit cells count as 0
    EXPECT_EQ(parse(p, ""), "0000000000");
}

TEST_F(PictureTest, PatternsWithBlankLeadingZeros) {
    // The backslash makes the next P a literal cell and not the closing mark, so the cells are
    // four blank-zero digits, a P and one plain digit.
    auto p = Picture::pattern("P<<<<\\P#P");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width(), 6);
    EXPECT_EQ(p->cells()[4], (PictureCell{'P', cell::literal}));
    EXPECT_EQ(show(*p, "12"), "   1P2");
    EXPECT_EQ(show(*p, "3"), "    P3");  // a run of blank-zero cells may go wholly blank
    // Blanks ahead of the digits and the literal P are skipped, leaving 1 and 2.
    EXPECT_EQ(parse(*p, "   1P2"), "12");
    EXPECT_EQ(parse(*p, "    P "), "0");
    // A blank-zero cell after a plain one does not split the digits.
    auto odd = Picture::pattern("P#<#P");
    EXPECT_EQ(parse(*odd, "0 5"), "05");

    // Each of these lacks a delimiter or has no digit cell between the delimiters.
    for (const char* bad : {"", "P", "PP", "P---P", "P###", "###P"})
        EXPECT_FALSE(Picture::pattern(bad)) << bad;
    // 256 cells are one more than the widest picture allowed.
    EXPECT_FALSE(Picture::pattern("P" + std::string(256, '#') + "P"));
}

TEST_F(PictureTest, NumericPictures) {
    NumericLayout layout;
    // The width is 1 sign cell + 5 digits + 1 comma + 1 point + 2 places = 10, the length of the
    // expected texts below.
    layout.integer_digits = 5;
    layout.places = 2;
    layout.grouping = true;
    Picture fixed = Picture::numeric(layout);
    // The first picture must not change with this: the two expected columns differ because each
    // picture keeps the layout it was built from.
    layout.floating = true;
    Picture floating = Picture::numeric(layout);
    struct Case {
        const char* plain;
        // A fixed sign stays in the first cell, while a floating one sits right before the first
        // digit. Values are rounded to two places before the fit is checked: 99999.994 becomes
        // 99,999.99, but 99999.995 becomes 100000.00, whose six integer digits overflow five cells
        // and give stars.
        const char* fixed;
        const char* floating;
    } cases[] = {
        {"1234.567", "  1,234.57", "  1,234.57"},  {"-1234.567", "- 1,234.57", " -1,234.57"},
        {"-7", "-     7.00", "     -7.00"},        {"0", "      0.00", "      0.00"},
        {"-0.004", "      0.00", "      0.00"},  // rounds to zero: no sign
        {"0.5", "      0.50", "      0.50"},       {"99999.994", " 99,999.99", " 99,999.99"},
        {"99999.995", "**********", "**********"},  // the carry adds a digit
        {"123456", "**********", "**********"},    {"1.5E2", "    150.00", "    150.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(fixed, c.plain), c.fixed) << c.plain;
        EXPECT_EQ(show(floating, c.plain), c.floating) << c.plain;
    }
    EXPECT_EQ(parse(fixed, "- 1,234.57"), "-1234.57");
    EXPECT_EQ(parse(floating, " -1,234.57"), "-1234.57");
    // A blank field reads as zero, with the layout's two places written out.
    EXPECT_EQ(parse(fixed, "          "), "0.00");

    NumericLayout money;
    money.integer_digits = 6;
    money.places = 2;
    money.grouping = true;
    money.fill = '*';
    money.currency = "$";
    // Zero removes the leading sign cell. The sign goes at the end, where a positive number shows
    // a blank, so the width is 1 + 6 + 1 + 3 + 1 = 12.
    money.leading_sign = 0;
    money.trailing_sign = '-';
    Picture cheque = Picture::numeric(money);
    EXPECT_EQ(show(cheque, "1234.5"), "$**1,234.50 ");
    EXPECT_EQ(show(cheque, "-12.5"), "$*****12.50-");
    // The currency mark and the fill stars are skipped, and the sign is taken from the end of the
    // text to the front of the result.
    EXPECT_EQ(parse(cheque, "$*****12.50-"), "-12.50");
    // Floating moves the currency mark next to the first digit, so the stars now come before it.
    money.floating = true;
    EXPECT_EQ(show(Picture::numeric(money), "-12.5"), "*****$12.50-");

    // A blanked zero still takes the full 10 cells.
    layout.blank_when_zero = true;
    EXPECT_EQ(show(Picture::numeric(layout), "0"), std::string(10, ' '));
    NumericLayout empty;
    empty.integer_digits = 0;
    EXPECT_THROW(Picture::numeric(empty), std::invalid_argument);
}

TEST_F(PictureTest, ScientificPictures) {
    // One integer digit, two places and a two-digit exponent, with a cell for the number's sign,
    // make 9 cells.
    Picture p = Picture::scientific(sci(1, 2, 2));
    struct Case {
        const char* plain;
        const char* shown;
        // This is the value of the shown text, not of the original: 12345 is rounded to 1.23E+04
        // and returns as 12300. 9.999 rounds up to 10.00 and is shifted to 1.00E+01. 1e100 needs a
        // third exponent digit, so it shows as stars, which read back as 0.
        double back;
    } cases[] = {
        {"12345", " 1.23E+04", 12300}, {"-0.000123", "-1.23E-04", -0.000123},
        {"0", " 0.00E+00", 0},         {"9.999", " 1.00E+01", 10},
        {"1e100", "*********", 0},     {"1e-99", " 1.00E-99", 1e-99},
        {"5", " 5.00E+00", 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(p, c.plain), c.shown) << c.plain;
        EXPECT_DOUBLE_EQ(text_to_real(parse(p, c.shown)), c.back) << c.plain;
    }
    // With three integer digits the exponent is adjusted until all three are used: 12345 is
    // 123.45E+02 and 0.5 is 500.00E-03. The exponent is not held to multiples of three.
    Picture three = Picture::scientific(sci(3, 2, 2));
    EXPECT_EQ(show(three, "12345"), " 123.45E+02");
    EXPECT_EQ(show(three, "0.5"), " 500.00E-03");
}

TEST_F(PictureTest, CompiledFormRoundTrips) {
    NumericLayout money;
    money.currency = "DM";
    money.integer_digits = 4;
    money.places = 2;
    const Picture pictures[] = {
        Picture::string(40),
        Picture::date(1, '/'),
        Picture::date(8, '-'),
        Picture::time(3),
        *Picture::pattern("P### ###-####P"),
        Picture::numeric(money),
        Picture::scientific(sci(2, 3, 3)),
    };
    for (const Picture& p : pictures) {
        auto bytes = p.encode();
        EXPECT_EQ(bytes[0], Picture::tag);
        EXPECT_EQ(bytes[1], p.width());
        EXPECT_EQ(bytes[2] & 7, static_cast<int>(p.kind()));
        EXPECT_TRUE(bytes[2] & 16);
        // A 25-byte header is followed by 2 bytes for each cell, except for string pictures, which
        // store no cells. The 8-wide date picture therefore takes 25 + 16 = 41 bytes.
        EXPECT_EQ(bytes.size(), p.kind() == PictureKind::string ? 25u : 25u + 2u * p.width());
        auto back = Picture::decode(bytes);
        ASSERT_TRUE(back);
        // Equality after decoding shows that the bytes carry all that the comparison looks at,
        // with no help from the options table.
        EXPECT_EQ(*back, p);
    }
    auto date = Picture::date(1, '/').encode();
    // In a date picture's header, byte 7 is the format, byte 8 the separator and byte 6 the number
    // of digit cells.
    EXPECT_EQ(date[7], 1);
    EXPECT_EQ(date[8], '/');
    EXPECT_EQ(date[6], 6);

    auto bad_tag = date;
    bad_tag[0] = 18;
    auto bad_format = date;
    // One past the last date format. The factory throws for 13, whereas decoding gives an empty
    // result.
    bad_format[7] = 13;
    auto short_template = date;
    // Losing a single byte of the cells must be enough for decoding to refuse the data.
    short_template.pop_back();
    for (const auto& b : {bad_tag, bad_format, short_template}) EXPECT_FALSE(Picture::decode(b));
}

}  // namespace
