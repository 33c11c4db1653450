// Any command tail: the split and the destination's kind must hold their
// rules for every byte string, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "redirector/redirect_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view tail(reinterpret_cast<const char*>(data), size);
    redirector::RedirectJob job;
    job.command_text = redirector::command_text_from_tail(tail);
    const std::string& text = job.command_text;
    if (text.size() > redirector::command_tail_limit) std::abort();
    if (!text.empty() && (text.front() == ' ' || text.front() == '\0')) std::abort();

    const bool accepted = redirector::parse_command_tail(job);
    const std::size_t sep = text.find('\xff');
    if (job.source_name != text.substr(0, sep)) std::abort();
    if (accepted != (sep != std::string::npos && !job.destination_name.empty())) std::abort();
    if (!accepted) return 0;
    // The destination is what follows the separator without its trailing
    // blanks and zeros, and without one colon after them.
    std::string stripped = text.substr(sep + 1);
    while (!stripped.empty() && (stripped.back() == ' ' || stripped.back() == '\0'))
        stripped.pop_back();
    const bool colon_dropped = !stripped.empty() && stripped.back() == ':';
    if (colon_dropped) stripped.pop_back();
    if (job.destination_name != stripped) std::abort();

    redirector::classify_destination(job);
    if (job.destination_is_device && job.destination_name.size() > 4) std::abort();
    const std::int16_t block =
        redirector::block_size_for(static_cast<std::int64_t>(size), job.destination_is_device);
    if (job.destination_is_device != (block == 1)) std::abort();
    return 0;
}
