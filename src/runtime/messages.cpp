// The message table, the texts of codes, and the four lines of the halt report.
#include "runtime/messages.h"

#include <array>
#include <cstdio>

namespace runtime {
namespace {

// Turns numeric codes into texts and assembles the halt report from them. The table is indexed by
// the code itself, so entries cannot be removed or reordered, and the blank ones at 0 and 28 keep
// later codes in place. Lookups outside the table differ only in their fallback: blank, an
// unknown-error text or an internal-error text. The report combines the program's code with the
// last DOS error, which dos_line first reduces to one number and text.
constexpr std::array<std::string_view, 74> message_table = {
    "",
    "INVALID FUNCTION NUMBER",
    "FILE NOT FOUND",
    "PATH NOT FOUND",
    "TOO MANY OPEN FILES",
    "ACCESS DENIED",
    "INVALID HANDLE",
    "MEMORY CORRUPTED",
    "INSUFFICIENT MEMORY",
    "INVALID MEMORY BLOCK ADDRESS",
    "INVALID ENVIRONMENT",
    "INVALID FORMAT",
    "INVALID ACCESS CODE",
    "INVALID DATA",
    "UNKNOWN DOS ERROR",
    "INVALID DRIVE",
    "CAN'T DELETE CURRENT DIRECTORY",
    "NOT SAME DEVICE",
    "NO MORE FILES",
    "MODULE NOT FOUND",
    "PROCEDURE OR FUNCTION NOT FOUND",
    "SUBSCRIPT OUT OF RANGE",
    "INCORRECT NUMBER OF PARAMETERS",
    "DEFINED AS FUNCTION IN BINARY MODULE",
    "DEFINED AS PROCEDURE IN BINARY MODULE",
    "EXTERNAL PARAMETER NOT PASSED",
    "FLOATING POINT EXCEPTION ERROR",
    "DATA FILE DOES NOT MATCH PROGRAM",
    "",
    "RETURN LOCATION WOULD BE OVERLAID",
    "ENTRY NOT FOUND",
    "ENTRY NOT AVAILABLE",
    "FILE IS ALREADY LOCKED",
    "RECORD NOT AVAILABLE",
    "END OF FILE",
    "RECORD NOT FOUND",
    "INVALID DATA FILE",
    "FILE NOT OPEN",
    "INVALID KEY FILE",
    "TOO MANY KEYS",
    "CREATES DUPLICATE KEY",
    "MODULE NOT COMPILED WITH CURRENT GLOBAL DATA",
    "INVALID KEY DECLARATION",
    "RECORD IS ALREADY HELD",
    "INVALID RUNTIME PROGRAM",
    "INVALID FILENAME",
    "KEY FILE MUST BE REBUILT",
    "INVALID RECORD DECLARATION",
    ".SYM FILE NOT FOUND",
    "UNABLE TO LOG TRANSACTION",
    "MISSING RETURN",
    "FILE ALREADY OPEN",
    " HAS COMPILE ERRORS",
    "INVALID RUNTIME FILE",
    "NO CREATE ATTRIBUTE",
    "FILE MUST BE SHARED",
    "KEY AND FILE MISMATCH",
    "EXTERNAL PARAMETER TYPE MISMATCH",
    "NO OPEN SCREEN",
    "LOGOUT ALREADY ACTIVE",
    "INVALID MEMO FILE",
    "EXTERNAL PARAMETER EXPECTED",
    "ASK/ACCEPT IN IDLE PROCEDURE",
    "EXCLUSIVE ACCESS REQUIRED",
    "SHARING VIOLATION",
    "UNABLE TO ROLLBACK TRANSACTION",
    "INVALID FILE EXTENSION",
    "FILE OPENED READ-ONLY",
    "VIRTUAL MEMORY ERROR",
    "NORMAL END OF PROGRAM",
    "USER ABORTED BY CONTROL BREAK",
    "CRITICAL ERROR ABORT",
    "RUN TIME HALT",
    "MEMO FILE NOT FOUND",
};

constexpr std::string_view internal_error_text = "** INTERNAL ERROR **";
constexpr std::string_view unknown_error_text = "UNKNOWN ERROR";
constexpr std::uint16_t last_dos_error = 18;
constexpr std::uint16_t unknown_dos_error = 14;
constexpr std::uint16_t dos_access_denied = 5;
constexpr std::uint16_t dos_sharing_violation = 32;

bool in_table(std::uint16_t code) {
    return code < message_table.size();
}

// "%2d:%02d %s" on a 12-hour clock: noon is 12 PM, midnight stays 0 AM.
std::string clock_text(const std::tm& when) {
    int hour = when.tm_hour;
    const char* mark = "AM";
    if (hour >= 12) {
        mark = "PM";
        if (hour > 12) hour -= 12;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2d:%02d %s", hour, when.tm_min, mark);
    return buf;
}

std::string date_text(const std::tm& when) {
    unsigned month = static_cast<unsigned>(when.tm_mon + 1) % 100u;
    unsigned day = static_cast<unsigned>(when.tm_mday) % 100u;
    // The added 100 keeps the remainder from being negative before the cast. For 2024, tm_year is
    // 124: 2024 % 100 is 24, plus 100 is 124, and the last remainder gives 24 again.
    unsigned year = static_cast<unsigned>((when.tm_year + 1900) % 100 + 100) % 100u;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2u/%02u/%02u", month, day, year);
    return buf;
}

std::string_view halt_code_text(std::uint16_t code) {
    // The range is tested, not the text, so code 28 prints a blank while 1011 prints the
    // internal-error text.
    if (in_table(code) || code == error::disk_full) return message_text(code);
    return internal_error_text;
}

// The number and text of the DOS ERROR line.
std::pair<std::uint16_t, std::string_view> dos_line(const HaltTextInput& in) {
    // Must come before the equality test below, or code 5 with DOS error 5 would hide the sharing
    // violation. The text is fetched under 64 because table entry 32 says "FILE IS ALREADY
    // LOCKED".
    if (in.os_error == dos_access_denied && in.extended_error == dos_sharing_violation)
        return {dos_sharing_violation, message_text(error::sharing_violation_text)};
    // The ERROR CODE line already names this error, so the DOS line shows 0 and no text.
    if (in.os_error == in.code) return {0, ""};
    // Past 18 the table holds the runtime's own messages: DOS error 21 would read "SUBSCRIPT OUT
    // OF RANGE". The real number is kept and only the text is replaced.
    if (in.os_error > last_dos_error) return {in.os_error, message_text(unknown_dos_error)};
    return {in.os_error, message_text(in.os_error)};
}

}  // namespace

std::string_view message_text(std::uint16_t code) {
    if (in_table(code)) return message_table[code];
    if (code == error::disk_full) return disk_full_text;
    return "";
}

std::string_view error_text_of(std::uint16_t code) {
    // A blank text here means success to ok(), so a code outside the table must yield a non-blank
    // one; 500 gives "UNKNOWN ERROR".
    if (in_table(code) || code == error::disk_full) return message_text(code);
    return unknown_error_text;
}

std::string build_halt_text(const HaltTextInput& in) {
    auto [dos_number, dos_text] = dos_line(in);
    std::string out;
    out += "RUNTIME ";
    out += version_text;
    out += ' ';
    out += date_text(in.when);
    out += ' ';
    out += clock_text(in.when);
    out += "\r\n";
    // Copied as it stands; a line break inside it would add a line to the report.
    out += in.name_line;
    out += "\r\nERROR CODE:";
    out += std::to_string(in.code);
    out += ' ';
    out += halt_code_text(in.code);
    out += "\r\nDOS ERROR :";
    out += std::to_string(dos_number);
    out += ' ';
    out += dos_text;
    out += "\r\n";
    return out;
}

}  // namespace runtime
