// The state of one redirector run and the steps that need nothing but the
// job itself: the command tail, the destination's kind, the block size and
// the progress value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redirector {

// Bytes of the command tail the system keeps.
constexpr std::size_t command_tail_limit = 127;
// Longest name a DOS name buffer holds (80 bytes with the terminating zero).
constexpr std::size_t name_limit = 79;

constexpr std::uint8_t separator_byte = 255;
constexpr std::uint8_t form_feed_byte = 12;

// Destinations handled as devices; anything else is a file name, even a
// name the system would resolve to a device (LPT4, NUL, LPT1.PRN).
constexpr std::string_view device_names[] = {"LPT1", "LPT2", "LPT3", "COM1", "COM2",
                                             "COM3", "COM4", "PRN",  "AUX"};

struct RedirectJob {
    std::string command_text;
    std::string source_name;
    std::string destination_name;
    bool destination_is_device = false;
    // Lengths and positions are kept in 64 bits: a host file may exceed
    // what 32 bits count, and the progress product must not overflow.
    std::int64_t source_length = 0;
    // 1-based position of the next source byte: bytes copied + 1.
    std::int64_t next_position = 1;
    std::int16_t block_size = 0;
    std::vector<std::uint8_t> block_buffer;
    std::int16_t percent_done = 0;
    bool write_failed = false;
    bool box_needs_redraw = false;
    std::uint8_t exit_code = 0;
};

// The tail DOS would hand the program: the arguments joined by single
// blanks, cut to what the system keeps.
std::string command_tail_from_arguments(std::span<const std::string_view> arguments);

// `command_text` from a raw tail: leading blanks and tabs skipped, then any
// further leading blanks and zero bytes.
std::string command_text_from_tail(std::string_view tail);

// Splits `command_text` at the first separator byte into the two names.
// False when the launch is refused (no separator, or nothing but blanks,
// zeros or one colon after it).
bool parse_command_tail(RedirectJob& job);

// Why `parse_command_tail` refused the launch, as one line for the launcher.
std::string refusal_reason(const RedirectJob& job);

// The reply to a host command line that is exactly "--help" (the usage) or
// exactly "--version" (one line); nothing for any other command line, which
// is a command tail like every other.
std::optional<std::string> host_option_reply(std::span<const std::string_view> arguments);

// True when the name, upper-cased in a-z only, is one of the device names.
bool is_device_name(std::string_view name);
void classify_destination(RedirectJob& job);

// Bytes moved per read and write for a source of this length.
std::int16_t block_size_for(std::int64_t source_length, bool device);

// Shown progress after a block: next_position * 100 / source_length, at most 100.
std::int16_t progress_percent(std::int64_t next_position, std::int64_t source_length);

}  // namespace redirector
