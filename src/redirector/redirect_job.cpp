// Command tail, destination kind, block size and progress of a run.
#include "redirector/redirect_job.h"

#include <algorithm>

#include "redirector/panel.h"

namespace redirector {

namespace {

// These functions turn a launcher's command tail into the facts of a copy: source, destination,
// whether that is a device, block size and percentage. Arguments are joined into a tail, the tail
// is stripped to the command text, and parse_command_tail splits that text into the two names in
// the RedirectJob. The order matters, since parsing reads command_text and classify_destination
// reads the destination name that parsing leaves. None of them touches a file or the screen.
constexpr std::string_view usage_text =
    "Usage: qdr_out SOURCE<byte 255>DESTINATION\n"
    "Copies the print file SOURCE byte for byte to DESTINATION, a printer or serial\n"
    "port (LPT1, LPT2, LPT3, PRN, COM1 to COM4, AUX, in any letter case, with or\n"
    "without one trailing colon) or a file, with a progress box at rows 17 to 19.\n"
    "A launcher starts it with both names in one command tail, divided by the\n"
    "byte 255:\n"
    "\n"
    "  qdr_out $'REPORT.PRN\\xffLPT1'\n"
    "\n"
    "Esc, F2 or a cursor key interrupts the copy and sends a form feed; Y or Esc\n"
    "at the \"not accepting characters\" prompt cancels it. Devices stand for host\n"
    "files or commands through KAV_DEVICE_LPT1 and the like (see the README).\n"
    "\n"
    "Exit codes: 0 every byte was written, or the launch was refused (the reason\n"
    "on standard error); 1 the print file or the destination could not be\n"
    "opened or the print file read, the print was cancelled or interrupted, the\n"
    "destination failed at its close, or, with no terminal to ask, it refused\n"
    "the print for 30 seconds.\n";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// Joins the arguments with one blank each, so a name that the shell split at a single blank comes
// together again. The loop stops once the limit is reached, and the resize cuts what the last
// argument added beyond it.
std::string command_tail_from_arguments(std::span<const std::string_view> arguments) {
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) tail += ' ';
        tail += arguments[i];
        if (tail.size() >= command_tail_limit) break;
    }
    if (tail.size() > command_tail_limit) tail.resize(command_tail_limit);
    return tail;
}

std::string command_text_from_tail(std::string_view tail) {
    tail = tail.substr(0, command_tail_limit);
    // The two passes differ: blanks and tabs go first, then blanks and NULs. A tab behind a NUL
    // therefore stays and becomes part of the source name.
    std::size_t i = 0;
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\0')) ++i;
    return std::string(tail.substr(i));
}

// Splits at the first byte 255; later ones stay in the destination. "REPORT.PRN", the byte 255 and
// "LPT1: " give REPORT.PRN and LPT1. False means there is no destination to print to, and
// refusal_reason then tells which of the two causes it was.
bool parse_command_tail(RedirectJob& job) {
    const std::string& text = job.command_text;
    const std::size_t sep = text.find(static_cast<char>(separator_byte));
    job.source_name = text.substr(0, sep);
    // Without a separator, find's npos has made the substr above take the whole text as the source
    // name.
    if (sep == std::string::npos) {
        job.destination_name.clear();
        return false;
    }
    std::string dest = text.substr(sep + 1);
    while (!dest.empty() && (dest.back() == ' ' || dest.back() == '\0')) dest.pop_back();
    // The trailing blanks must be gone before this test, or the colon in "LPT1: " would not be
    // last. One colon is removed, so "LPT1::" keeps the other; a lone ":" leaves nothing and
    // counts as no destination.
    if (!dest.empty() && dest.back() == ':') dest.pop_back();
    job.destination_name = std::move(dest);
    return !job.destination_name.empty();
}

std::string refusal_reason(const RedirectJob& job) {
    const bool separated =
        job.command_text.find(static_cast<char>(separator_byte)) != std::string::npos;
    return separated ? "launch refused: no destination after the byte 255"
                     : "launch refused: no byte 255 between the print file and the destination";
}

std::optional<std::string> host_option_reply(std::span<const std::string_view> arguments) {
    // An option counts only when it stands alone; beside other arguments the same word stays part
    // of the command tail.
    if (arguments.size() != 1) return std::nullopt;
    if (arguments[0] == "--help") return std::string(usage_text);
    if (arguments[0] == "--version") return "qdr_out " + std::string(trimmed(version_text)) + "\n";
    return std::nullopt;
}

bool is_device_name(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        // Folds ASCII letters by hand, so the result does not depend on the locale. The whole name
        // must match, which is why parse_command_tail takes the colon off first.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return std::find(std::begin(device_names), std::end(device_names), upper) !=
           std::end(device_names);
}

void classify_destination(RedirectJob& job) {
    job.destination_is_device = is_device_name(job.destination_name);
}

// A device gets single bytes whatever the length. For files the block grows with the source: 999
// bytes give 16, 1000 give 128, and 100000 or more give 2048.
std::int16_t block_size_for(std::int64_t source_length, bool device) {
    if (device) return 1;
    if (source_length < 1000) return 16;
    if (source_length < 10000) return 128;
    if (source_length < 100000) return 1024;
    return 2048;
}

std::int16_t progress_percent(std::int64_t next_position, std::int64_t source_length) {
    // An empty source would otherwise divide by zero.
    if (source_length <= 0) return 0;
    // Multiplying first keeps the fraction: 16 of 1000 bytes is 1600 / 1000, or 1, where dividing
    // first would give 0. A position past the end, such as 1024 of 1000 after eight blocks of 128,
    // gives 102 and is clamped to 100.
    const std::int64_t percent = next_position * 100 / source_length;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(percent, 0, 100));
}

}  // namespace redirector
