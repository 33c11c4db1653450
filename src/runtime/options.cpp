// The built-in national settings, the slot readers, the case mapping and the
// loading of OPTIONS.CTL.
#include "runtime/options.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dos_files.h"
#include "platform/little_endian.h"

namespace runtime {
namespace {

// Keeps the national settings as one 1359-byte image of fixed slots, filled with English first and
// then overlaid from a file if one is found. Loading runs from load_options, which finds and reads
// the file, through apply_options_file, which checks the header, to replace, which copies the
// bytes. Letter flags and case maps are derived from the two letter lists in the image, so
// measure_lists has to run after every change to it. The text readers return views into the image,
// whose contents change when the table is replaced.
constexpr std::size_t letter_list_max = 50;  // a list's 51st byte is its terminator

// Every slot's first byte, in order; a slot runs up to the next one.
constexpr std::array<std::size_t, 57> slot_starts = [] {
    std::array<std::size_t, 57> s{};
    std::size_t i = 0;
    s[i++] = OptionsTable::collating_offset;
    s[i++] = OptionsTable::upper_offset;
    s[i++] = OptionsTable::lower_offset;
    for (std::size_t m = 0; m < 12; ++m)
        s[i++] = OptionsTable::month_abbrev_offset + m * OptionsTable::month_abbrev_width;
    for (std::size_t m = 0; m < 12; ++m)
        s[i++] = OptionsTable::month_name_offset + m * OptionsTable::month_name_width;
    for (std::size_t off : {OptionsTable::action_label,    OptionsTable::operation_joiner,
                            OptionsTable::read_operation,  OptionsTable::write_operation,
                            OptionsTable::disk_heading,    OptionsTable::device_heading,
                            OptionsTable::general_failure, OptionsTable::printer_failure,
                            OptionsTable::fat_heading,     OptionsTable::fat_text,
                            OptionsTable::failure_kind0,   OptionsTable::failure_kind2,
                            OptionsTable::failure_kind4,   OptionsTable::failure_kind8,
                            OptionsTable::failure_kind9,   OptionsTable::abort_choice,
                            OptionsTable::ignore_choice,   OptionsTable::retry_choice,
                            OptionsTable::fail_choice,     OptionsTable::answer_letters,
                            OptionsTable::help_none,       OptionsTable::help_no_file,
                            OptionsTable::help_no_topic,   OptionsTable::am_mark,
                            OptionsTable::pm_mark})
        s[i++] = off;
    s[i++] = OptionsTable::size;
    return s;
}();

// End of the slot that holds `offset`.
std::size_t slot_end(std::size_t offset) {
    auto it = std::upper_bound(slot_starts.begin(), slot_starts.end(), offset);
    return it == slot_starts.end() ? OptionsTable::size : *it;
}

constexpr std::array<std::string_view, 12> english_abbrevs = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 12> english_months = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// A built-in text and the place in the image where it begins. The text carries no terminator of
// its own.
struct DefaultText {
    std::size_t offset;
    std::string_view text;
};
constexpr DefaultText english_texts[] = {
    {OptionsTable::upper_offset, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {OptionsTable::lower_offset, "abcdefghijklmnopqrstuvwxyz"},
    {OptionsTable::action_label, "Action:"},
    {OptionsTable::operation_joiner, " during "},
    {OptionsTable::read_operation, "read"},
    {OptionsTable::write_operation, "write"},
    {OptionsTable::disk_heading, "Error on disk "},
    {OptionsTable::device_heading, "Error on "},
    {OptionsTable::general_failure, "General failure"},
    {OptionsTable::printer_failure, "Printer off-line"},
    {OptionsTable::fat_heading, "File allocation table"},
    {OptionsTable::fat_text, "Memory image corrupt"},
    {OptionsTable::failure_kind0, "Write to write protected disk"},
    {OptionsTable::failure_kind2, "Device not ready"},
    {OptionsTable::failure_kind4, "CRC data error"},
    {OptionsTable::failure_kind8, "Sector not found"},
    {OptionsTable::failure_kind9, "Printer out of paper"},
    {OptionsTable::abort_choice, "(A)bort  - End this program!"},
    {OptionsTable::ignore_choice, "(I)gnore - Error is not important"},
    {OptionsTable::retry_choice, "(R)etry  - After correcting error"},
    {OptionsTable::fail_choice, "(F)ail   - Return error to program"},
    {OptionsTable::answer_letters, "ARIF"},
    {OptionsTable::help_none, "No help is available"},
    {OptionsTable::help_no_file, "Help file cannot be found"},
    {OptionsTable::help_no_topic, "No help for this topic can be found"},
    {OptionsTable::am_mark, "AM"},
    {OptionsTable::pm_mark, "PM"},
};

constexpr std::uint16_t file_signature = 0xA786;
constexpr std::size_t header_size = 4;
constexpr std::string_view file_name = "OPTIONS.CTL";

}  // namespace

OptionsTable::OptionsTable() {
    // By default each byte's weight is its own value, so collation follows plain byte order.
    for (std::size_t b = 0; b < 256; ++b)
        bytes_[collating_offset + b] = static_cast<std::uint8_t>(b);
    auto put = [this](std::size_t offset, std::string_view text) {
        // Copies the characters alone; the zero after them comes from the image being zeroed at
        // construction. No length is checked, so a text has to fit its slot. "ARIF" fills its four
        // bytes completely and has no zero after it.
        std::memcpy(bytes_.data() + offset, text.data(), text.size());
    };
    for (const auto& t : english_texts) put(t.offset, t.text);
    for (std::size_t m = 0; m < 12; ++m) {
        put(month_abbrev_offset + m * month_abbrev_width, english_abbrevs[m]);
        put(month_name_offset + m * month_name_width, english_months[m]);
    }
    // Has to follow the copying, since the case maps are built from the letter lists just written.
    measure_lists();
}

std::string_view OptionsTable::text(std::size_t offset) const {
    if (offset >= size) return {};
    const char* start = reinterpret_cast<const char*>(bytes_.data() + offset);
    std::size_t width = slot_end(offset) - offset;
    const void* zero = std::memchr(start, 0, width);
    // A slot without a zero byte yields its full width, so the view must not be handed on as a
    // zero-terminated string.
    return {start, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - start) : width};
}

std::string_view OptionsTable::month_abbrev(int month) const {
    if (month < 1 || month > 12) return {};
    // Month 3 starts at 358 + 2 * 4 = 366, where the built-in table holds "MAR".
    return text(month_abbrev_offset + static_cast<std::size_t>(month - 1) * month_abbrev_width);
}

std::string_view OptionsTable::month_name(int month) const {
    if (month < 1 || month > 12) return {};
    return text(month_name_offset + static_cast<std::size_t>(month - 1) * month_name_width);
}

char OptionsTable::answer_letter(int i) const {
    if (i < 0 || i > 3) return '\0';
    // Read by position because the four letters have no terminator: index 2 is byte 1268, "I" in
    // the built-in table.
    return static_cast<char>(bytes_[answer_letters + static_cast<std::size_t>(i)]);
}

std::string_view OptionsTable::skip_to_letter(std::string_view text) const {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (is_letter(static_cast<std::uint8_t>(text[i]))) return text.substr(i);
    return {};
}

std::string OptionsTable::upper(std::string_view text) const {
    std::string out(text);
    // One byte maps to one byte, so the length never changes, and bytes without a partner stay as
    // they are.
    for (char& c : out) c = static_cast<char>(to_upper(static_cast<std::uint8_t>(c)));
    return out;
}

void OptionsTable::replace(std::span<const std::uint8_t> table_bytes) {
    std::size_t n = std::min(table_bytes.size(), size);
    // When fewer bytes arrive, the rest of the image keeps its former contents, so the result can
    // mix file and built-in settings.
    std::copy_n(table_bytes.begin(), n, bytes_.begin());
    // The flag is only ever raised: a short table applied after a complete one leaves it true.
    if (n == size) collation_loaded_ = true;
    measure_lists();
}

// A byte pairs with the partner at its first position in its own list; pairs
// exist only up to the shorter list, so a letter never maps to a terminator.
void OptionsTable::measure_lists() {
    auto measure = [this](std::size_t offset) {
        const std::uint8_t* p = bytes_.data() + offset;
        std::size_t n = 0;
        while (n < letter_list_max && p[n] != 0) ++n;
        // A view into the image, not a copy. The limit of 50 keeps an unterminated list from
        // running into the slot behind it.
        return std::span<const std::uint8_t>(p, n);
    };
    auto ups = measure(upper_offset);
    auto lows = measure(lower_offset);
    letter_.fill(false);
    // Old flags and mappings must be wiped first, because a replaced table may have dropped
    // letters. Identity is the default for bytes that get no partner.
    for (std::size_t b = 0; b < 256; ++b) upper_[b] = lower_[b] = static_cast<std::uint8_t>(b);
    // The whole list is flagged, not just the paired part: with 26 uppercase and 28 lowercase
    // letters, the last two are letters that have no uppercase form.
    for (auto b : ups) letter_[b] = true;
    for (auto b : lows) letter_[b] = true;
    std::size_t pairs = std::min(ups.size(), lows.size());
    std::array<bool, 256> upper_set{}, lower_set{};
    for (std::size_t i = 0; i < pairs; ++i) {
        // The first pairing wins. With lists "AB" and "aa", a maps to A and the second pair cannot
        // overwrite that, yet B still maps to a.
        if (!upper_set[lows[i]]) {
            upper_[lows[i]] = ups[i];
            upper_set[lows[i]] = true;
        }
        if (!lower_set[ups[i]]) {
            lower_[ups[i]] = lows[i];
            lower_set[ups[i]] = true;
        }
    }
}

namespace {

// Reads until `buffer` is full or the file ends.
std::size_t read_fully(platform::DosFiles& dos, platform::Handle h,
                       std::span<std::uint8_t> buffer) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        std::size_t got = 0;
        // A short read is continued from where it stopped. An error ends the loop just as the end
        // of the file does, and the caller sees only the bytes gathered so far.
        if (dos.read(h, buffer.subspan(total), got) != 0 || got == 0) break;
        total += got;
    }
    return total;
}

// The DOS path of a host directory, through the drive whose root holds it
// most closely; empty when no drive reaches it. A relative directory stays
// relative, so it is taken from the current directory.
std::string dos_directory_of(const platform::Settings& settings, std::string_view host_dir) {
    while (host_dir.size() > 1 && host_dir.back() == '/') host_dir.remove_suffix(1);
    auto to_backslashes = [](std::string_view s) {
        std::string out(s);
        std::replace(out.begin(), out.end(), '/', '\\');
        return out;
    };
    // An empty name also leaves here and stays empty, which open_along_path skips.
    if (host_dir.empty() || host_dir.front() != '/') return to_backslashes(host_dir);
    std::size_t best_len = 0;
    int best = -1;
    for (int d = 0; d < 26; ++d) {
        const auto& root_opt = settings.drive_roots[static_cast<std::size_t>(d)];
        if (!root_opt) continue;
        // A root of "/" becomes empty here and then covers every absolute directory, as the
        // weakest match.
        std::string_view root = *root_opt;
        while (!root.empty() && root.back() == '/') root.remove_suffix(1);
        // The character after the root must be a slash, so /home/dos covers /home/dos/bin but not
        // /home/dosbox.
        bool covers = host_dir.substr(0, root.size()) == root &&
                      (host_dir.size() == root.size() || host_dir[root.size()] == '/');
        // The test for best < 0 lets an empty root win at all, since its length 0 never exceeds
        // best_len. Between roots of equal length the earlier drive letter stays.
        if (covers && (best < 0 || root.size() > best_len)) {
            best = d;
            best_len = root.size();
        }
    }
    if (best < 0) return {};
    // With C at /home/dos, /home/dos/bin leaves "\bin" and becomes "C:\bin".
    std::string rest = to_backslashes(host_dir.substr(best_len));
    // A directory equal to the root leaves nothing, and without the backslash "C:" would mean the
    // drive's current directory.
    if (rest.empty() || rest.front() != '\\') rest.insert(rest.begin(), '\\');
    std::string out;
    out += static_cast<char>('A' + best);
    out += ':';
    out += rest;
    return out;
}

bool open_along_path(platform::DosFiles& dos, platform::Handle& h) {
    for (const std::string& dir : dos.settings().search_directories()) {
        std::string dos_dir = dos_directory_of(dos.settings(), dir);
        if (dos_dir.empty()) continue;
        // A drive root such as "C:\" already ends in one.
        if (dos_dir.back() != '\\') dos_dir += '\\';
        // The first directory where the file opens ends the search, even if its contents are
        // rejected later. On true the caller has to close the handle.
        if (dos.open(dos_dir + std::string(file_name), platform::access_read, h) == 0) return true;
    }
    return false;
}

}  // namespace

bool apply_options_file(std::span<const std::uint8_t> file, OptionsTable& table) {
    // Both header words are decoded below, so four bytes must be there. A file of just four can
    // still pass and changes nothing.
    if (file.size() < header_size) return false;
    if (platform::decode_u16le_at(file, 0) != file_signature ||
        platform::decode_u16le_at(file, 2) != 0)
        return false;
    table.replace(
        file.subspan(header_size, std::min(file.size() - header_size, OptionsTable::size)));
    return true;
}

// The search is no failure of the program: a name not found along the path
// must not show up later as the last DOS error of a halt report.
void load_options(platform::DosFiles& dos, OptionsTable& table) {
    platform::Handle h = 0;
    // The path is searched only when the current directory fails; either way the open handle ends
    // up in h.
    if (dos.open(file_name, platform::access_read, h) == 0 || open_along_path(dos, h)) {
        std::vector<std::uint8_t> file(header_size + OptionsTable::size);
        // Cuts the buffer to what was read. Otherwise a short file's zero padding would pass as a
        // complete table, blank the remaining slots and mark the collation as loaded.
        file.resize(read_fully(dos, h, file));
        dos.close(h);
        // The result is ignored on purpose: a rejected file leaves the table as it was.
        apply_options_file(file, table);
    }
    dos.clear_last_error();
}

}  // namespace runtime
