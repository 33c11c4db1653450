// Texts of codes and the halt report's four lines.
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using runtime::build_halt_text;
using runtime::HaltTextInput;

// Checks the lookups from code to text and the four-line halt report that uses such texts. The
// first test runs both lookups over the same codes. The halt tests fill an input with a code, a
// name line, DOS error values and a time, build the report, and compare it whole or split into
// lines. The time comes from the input, so the expected headings are fixed.
struct TextCase {
    std::uint16_t code;
    std::string_view message;
    std::string_view error_text;
};

TEST(Messages, TextsOfCodes) {
    // The two lookups part only where a code has no message: 74 gives an empty message but
    // "UNKNOWN ERROR" as error text. Codes 0 and 28 are empty in both, so an empty message alone
    // does not mean an unknown code. The leading space of 52 belongs to the text.
    const std::vector<TextCase> cases = {
        {0, "", ""},
        {1, "INVALID FUNCTION NUMBER", "INVALID FUNCTION NUMBER"},
        {2, "FILE NOT FOUND", "FILE NOT FOUND"},
        {14, "UNKNOWN DOS ERROR", "UNKNOWN DOS ERROR"},
        {16, "CAN'T DELETE CURRENT DIRECTORY", "CAN'T DELETE CURRENT DIRECTORY"},
        {27, "DATA FILE DOES NOT MATCH PROGRAM", "DATA FILE DOES NOT MATCH PROGRAM"},
        {28, "", ""},
        {41, "MODULE NOT COMPILED WITH CURRENT GLOBAL DATA",
         "MODULE NOT COMPILED WITH CURRENT GLOBAL DATA"},
        {48, ".SYM FILE NOT FOUND", ".SYM FILE NOT FOUND"},
        {52, " HAS COMPILE ERRORS", " HAS COMPILE ERRORS"},
        {62, "ASK/ACCEPT IN IDLE PROCEDURE", "ASK/ACCEPT IN IDLE PROCEDURE"},
        {64, "SHARING VIOLATION", "SHARING VIOLATION"},
        {67, "FILE OPENED READ-ONLY", "FILE OPENED READ-ONLY"},
        {70, "USER ABORTED BY CONTROL BREAK", "USER ABORTED BY CONTROL BREAK"},
        {72, "RUN TIME HALT", "RUN TIME HALT"},
        {73, "MEMO FILE NOT FOUND", "MEMO FILE NOT FOUND"},
        {74, "", "UNKNOWN ERROR"},
        {999, "DISK FULL", "DISK FULL"},
        {1013, "", "UNKNOWN ERROR"},
        {65535, "", "UNKNOWN ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(runtime::message_text(c.code), c.message);
        EXPECT_EQ(runtime::error_text_of(c.code), c.error_text);
    }
}

// std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2. The
// fields not set here, such as the weekday, stay 0.
std::tm at(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

// Cuts the text at each CR LF and steps over both characters. What follows the last pair is not
// returned but reported as a failure: "a\r\nb" gives the line "a" and leaves start at 3 while the
// size is 4.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

TEST(HaltText, MissingFileOnDemandShowsDosNumberZero) {
    HaltTextInput in;
    in.code = 2;
    in.name_line = "C:\\LIST\\SYSTEM.DAT";
    // The same number as the code, so the last line shows 0 and no text instead of repeating it.
    in.os_error = 2;
    in.when = at(2026, 3, 7, 9, 5);
    EXPECT_EQ(build_halt_text(in),
              "RUNTIME Version 4.2 Release 4217  3/07/26  9:05 AM\r\n"
              "C:\\LIST\\SYSTEM.DAT\r\n"
              "ERROR CODE:2 FILE NOT FOUND\r\n"
              "DOS ERROR :0 \r\n");
}

struct LineCase {
    std::uint16_t code;
    std::uint16_t os_error;
    std::uint16_t extended;
    std::string code_line;
    std::string dos_line;
};

TEST(HaltText, ErrorCodeAndDosErrorLines) {
    // A DOS error equal to the code prints as 0. Error 5 with extended error 32 prints as 32, even
    // beside code 5, while extended error 33 leaves the 5 in place. Codes without a text read "**
    // INTERNAL ERROR **", except 0, which has nothing after its space; unknown DOS numbers get a
    // wording of their own.
    const std::vector<LineCase> cases = {
        {47, 0, 0, "ERROR CODE:47 INVALID RECORD DECLARATION", "DOS ERROR :0 "},
        {74, 0, 0, "ERROR CODE:74 ** INTERNAL ERROR **", "DOS ERROR :0 "},
        {1013, 0, 0, "ERROR CODE:1013 ** INTERNAL ERROR **", "DOS ERROR :0 "},
        {999, 0, 0, "ERROR CODE:999 DISK FULL", "DOS ERROR :0 "},
        {0, 0, 0, "ERROR CODE:0 ", "DOS ERROR :0 "},
        // a sharing conflict, even when the code is the same 5
        {36, 5, 32, "ERROR CODE:36 INVALID DATA FILE", "DOS ERROR :32 SHARING VIOLATION"},
        {5, 5, 32, "ERROR CODE:5 ACCESS DENIED", "DOS ERROR :32 SHARING VIOLATION"},
        {36, 5, 33, "ERROR CODE:36 INVALID DATA FILE", "DOS ERROR :5 ACCESS DENIED"},
        {5, 5, 0, "ERROR CODE:5 ACCESS DENIED", "DOS ERROR :0 "},
        {8, 18, 0, "ERROR CODE:8 INSUFFICIENT MEMORY", "DOS ERROR :18 NO MORE FILES"},
        {8, 19, 0, "ERROR CODE:8 INSUFFICIENT MEMORY", "DOS ERROR :19 UNKNOWN DOS ERROR"},
        {36, 83, 0, "ERROR CODE:36 INVALID DATA FILE", "DOS ERROR :83 UNKNOWN DOS ERROR"},
        {83, 83, 0, "ERROR CODE:83 ** INTERNAL ERROR **", "DOS ERROR :0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_line + " / " + c.dos_line);
        HaltTextInput in;
        in.code = c.code;
        in.name_line = "ERROR IN NEXT";
        in.os_error = c.os_error;
        in.extended_error = c.extended;
        in.when = at(2026, 1, 1, 10, 0);
        auto lines = lines_of(build_halt_text(in));
        // Stops the test here on a wrong count, since the lines below are read by index without a
        // bounds check.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], "ERROR IN NEXT");
        EXPECT_EQ(lines[2], c.code_line);
        EXPECT_EQ(lines[3], c.dos_line);
    }
}

TEST(HaltText, DateAndTwelveHourClock) {
    struct Case {
        std::tm when;
        std::string_view heading;
    };
    // Midnight stays hour 0 with AM and noon is 12 with PM; from 13 on, 12 is taken off, so 13:07
    // prints as 1:07 PM. Month and hour are padded with a space, day, minute and two-digit year
    // with a zero.
    const std::vector<Case> cases = {
        {at(2004, 2, 29, 0, 0), "RUNTIME Version 4.2 Release 4217  2/29/04  0:00 AM"},
        {at(2004, 12, 1, 0, 59), "RUNTIME Version 4.2 Release 4217 12/01/04  0:59 AM"},
        {at(1999, 12, 31, 11, 59), "RUNTIME Version 4.2 Release 4217 12/31/99 11:59 AM"},
        {at(2000, 1, 1, 12, 0), "RUNTIME Version 4.2 Release 4217  1/01/00 12:00 PM"},
        {at(2010, 10, 10, 12, 30), "RUNTIME Version 4.2 Release 4217 10/10/10 12:30 PM"},
        {at(2026, 7, 4, 13, 7), "RUNTIME Version 4.2 Release 4217  7/04/26  1:07 PM"},
        {at(2026, 7, 4, 23, 59), "RUNTIME Version 4.2 Release 4217  7/04/26 11:59 PM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.heading));
        HaltTextInput in;
        in.when = c.when;
        EXPECT_EQ(lines_of(build_halt_text(in)).at(0), c.heading);
    }
}

}  // namespace
