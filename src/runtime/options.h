// The table of national settings (OPTIONS.CTL): collating sequence, letter
// lists and case mapping, month names, device-prompt texts, AM/PM marks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace platform {
class DosFiles;
}

namespace runtime {

class OptionsTable {
  public:
    static constexpr std::size_t size = 1359;
    // Offsets and widths of the slots.
    static constexpr std::size_t collating_offset = 0;
    static constexpr std::size_t upper_offset = 256, upper_width = 51;
    static constexpr std::size_t lower_offset = 307, lower_width = 51;
    static constexpr std::size_t month_abbrev_offset = 358, month_abbrev_width = 4;
    static constexpr std::size_t month_name_offset = 406, month_name_width = 13;
    static constexpr std::size_t action_label = 562;
    static constexpr std::size_t operation_joiner = 570;
    static constexpr std::size_t read_operation = 583;
    static constexpr std::size_t write_operation = 594;
    static constexpr std::size_t disk_heading = 605;
    static constexpr std::size_t device_heading = 631;
    static constexpr std::size_t general_failure = 672;
    static constexpr std::size_t printer_failure = 722;
    static constexpr std::size_t fat_heading = 772;
    static constexpr std::size_t fat_text = 822;
    static constexpr std::size_t failure_kind0 = 872;
    static constexpr std::size_t failure_kind2 = 922;
    static constexpr std::size_t failure_kind4 = 972;
    static constexpr std::size_t failure_kind8 = 1022;
    static constexpr std::size_t failure_kind9 = 1072;
    static constexpr std::size_t abort_choice = 1122;
    static constexpr std::size_t ignore_choice = 1158;
    static constexpr std::size_t retry_choice = 1194;
    static constexpr std::size_t fail_choice = 1230;
    static constexpr std::size_t answer_letters = 1266;  // 4 bytes: abort, retry, ignore, fail
    static constexpr std::size_t help_none = 1270;
    static constexpr std::size_t help_no_file = 1291;
    static constexpr std::size_t help_no_topic = 1317;
    static constexpr std::size_t am_mark = 1353;
    static constexpr std::size_t pm_mark = 1356;

    OptionsTable();  // the built-in English table

    std::span<const std::uint8_t, size> bytes() const { return bytes_; }
    bool collation_loaded() const { return collation_loaded_; }
    std::uint8_t weight(std::uint8_t b) const { return bytes_[collating_offset + b]; }

    // The text of the slot that starts at `offset`: up to its zero byte, never past the slot.
    std::string_view text(std::size_t offset) const;
    std::string_view month_abbrev(int month) const;  // 1..12
    std::string_view month_name(int month) const;    // 1..12
    char answer_letter(int i) const;                 // 0 abort, 1 retry, 2 ignore, 3 fail

    bool is_letter(std::uint8_t b) const { return letter_[b]; }
    std::uint8_t to_upper(std::uint8_t b) const { return upper_[b]; }
    std::uint8_t to_lower(std::uint8_t b) const { return lower_[b]; }
    std::string_view skip_to_letter(std::string_view text) const;
    std::string upper(std::string_view text) const;
    // to_upper as a function of its own, for the file services' path forming;
    // it refers to this table, which must outlive it.
    std::function<std::uint8_t(std::uint8_t)> upper_function() const {
        return [this](std::uint8_t b) { return to_upper(b); };
    }

    // Replaces the table from file bytes (everything after the 4-byte
    // signature); sets collation_loaded only for a complete table.
    void replace(std::span<const std::uint8_t> table_bytes);

  private:
    void measure_lists();
    std::array<std::uint8_t, size> bytes_{};
    bool collation_loaded_ = false;
    std::array<bool, 256> letter_{};
    std::array<std::uint8_t, 256> upper_{};
    std::array<std::uint8_t, 256> lower_{};
};

// Takes the bytes of an options file (signature word, zero word, table);
// false, with the table untouched, unless the first two words are right. A
// short table replaces only what it holds.
bool apply_options_file(std::span<const std::uint8_t> file, OptionsTable& table);

// Looks for OPTIONS.CTL in the current directory, then along PATH, and
// loads it into `table` when it is valid. Never reports a failure.
void load_options(platform::DosFiles& dos, OptionsTable& table);

}  // namespace runtime
