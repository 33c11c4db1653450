// Command tail, destination kind, block size and progress of a run.
#include "redirector/redirect_job.h"

#include <algorithm>

namespace redirector {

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
    std::size_t i = 0;
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\0')) ++i;
    return std::string(tail.substr(i));
}

bool parse_command_tail(RedirectJob& job) {
    const std::string& text = job.command_text;
    const std::size_t sep = text.find(static_cast<char>(separator_byte));
    job.source_name = text.substr(0, sep);
    if (sep == std::string::npos) {
        job.destination_name.clear();
        return false;
    }
    std::string dest = text.substr(sep + 1);
    while (!dest.empty() && (dest.back() == ' ' || dest.back() == '\0')) dest.pop_back();
    if (!dest.empty() && dest.back() == ':') dest.pop_back();
    job.destination_name = std::move(dest);
    return !job.destination_name.empty();
}

bool is_device_name(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return std::find(std::begin(device_names), std::end(device_names), upper) !=
           std::end(device_names);
}

void classify_destination(RedirectJob& job) {
    job.destination_is_device = is_device_name(job.destination_name);
}

std::int16_t block_size_for(std::int64_t source_length, bool device) {
    if (device) return 1;
    if (source_length < 1000) return 16;
    if (source_length < 10000) return 128;
    if (source_length < 100000) return 1024;
    return 2048;
}

std::int16_t progress_percent(std::int64_t next_position, std::int64_t source_length) {
    if (source_length <= 0) return 0;
    const std::int64_t percent = next_position * 100 / source_length;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(percent, 0, 100));
}

}  // namespace redirector
