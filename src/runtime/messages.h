// Error codes, their texts, and the text of the halt report.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace runtime {

// Codes this system sets (1..18 are DOS's own numbers).
namespace error {
constexpr std::uint16_t none = 0;
constexpr std::uint16_t file_not_found = 2;
constexpr std::uint16_t path_not_found = 3;
constexpr std::uint16_t access_denied = 5;
constexpr std::uint16_t insufficient_memory = 8;
constexpr std::uint16_t invalid_data = 13;
constexpr std::uint16_t file_mismatch = 27;
constexpr std::uint16_t file_already_locked = 32;
constexpr std::uint16_t record_not_available = 33;
constexpr std::uint16_t end_of_file = 34;
constexpr std::uint16_t record_not_found = 35;
constexpr std::uint16_t invalid_data_file = 36;
constexpr std::uint16_t file_not_open = 37;
constexpr std::uint16_t invalid_key_file = 38;
constexpr std::uint16_t too_many_keys = 39;
constexpr std::uint16_t invalid_key_declaration = 42;
constexpr std::uint16_t invalid_filename = 45;
constexpr std::uint16_t key_file_must_be_rebuilt = 46;
constexpr std::uint16_t invalid_record_declaration = 47;
constexpr std::uint16_t file_already_open = 51;
constexpr std::uint16_t invalid_memo_file = 60;
constexpr std::uint16_t sharing_violation_text = 64;
constexpr std::uint16_t unable_to_rollback = 65;
constexpr std::uint16_t invalid_file_extension = 66;
constexpr std::uint16_t opened_read_only = 67;
constexpr std::uint16_t normal_end = 69;
constexpr std::uint16_t control_break = 70;
constexpr std::uint16_t critical_error_abort = 71;
constexpr std::uint16_t run_time_halt = 72;
constexpr std::uint16_t memo_file_not_found = 73;
constexpr std::uint16_t disk_full = 999;  // its text is held apart from the table
// Internal errors.
constexpr std::uint16_t internal_bad_source = 1000;
constexpr std::uint16_t internal_bad_destination = 1001;
constexpr std::uint16_t internal_unresolved = 1011;
constexpr std::uint16_t internal_not_data_file = 1013;
constexpr std::uint16_t internal_missing_registry_entry = 1014;
constexpr std::uint16_t internal_not_record_group = 1023;
}  // namespace error

constexpr std::string_view version_text = "Version 4.2 Release 4217";
constexpr std::string_view disk_full_text = "DISK FULL";

// Table text for 0..73 (empty for 0 and 28), the held text for 999, empty otherwise.
std::string_view message_text(std::uint16_t code);
// For the error text function: as message_text, "UNKNOWN ERROR" for codes outside the table.
std::string_view error_text_of(std::uint16_t code);
// Whether a statement's code means it went well, as the programs test it:
// by its text being blank. That is 0, and 28 too, whose entry is empty.
inline bool ok(std::uint16_t code) {
    // Asked after every statement of a run, where nearly every code is 0.
    return code == 0 || error_text_of(code).empty();
}

struct HaltTextInput {
    std::uint16_t code = 0;
    std::string_view name_line;
    std::uint16_t os_error = 0;        // last DOS error number, 0 when the last call succeeded
    std::uint16_t extended_error = 0;  // its extended error
    std::tm when{};                    // local time of the halt
};
// The four lines of the halt report, each ended by CR LF.
std::string build_halt_text(const HaltTextInput& in);

}  // namespace runtime
