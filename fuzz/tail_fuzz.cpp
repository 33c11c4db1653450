// Any command tail through the split: at most 18 arguments, quotes never
// kept, nothing made up, and splitting the arguments again (each quoted)
// gives them back unchanged. The join of any pieces stays within 127 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/program.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Each argument's bytes occur in the tail in order.
bool is_subsequence(const std::vector<std::string>& args, std::string_view tail) {
    std::size_t at = 0;
    for (const auto& a : args)
        for (char c : a) {
            at = tail.find(c, at);
            if (at == std::string_view::npos) return false;
            ++at;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view tail(reinterpret_cast<const char*>(data), size);
    const console::CommandTail split = console::split_command_tail(tail);
    check(split.arguments.size() <= console::max_arguments);
    check(!split.too_many || split.arguments.size() == console::max_arguments);
    std::size_t total = 0;
    for (const auto& a : split.arguments) {
        check(a.find('"') == std::string::npos);
        total += a.size();
    }
    check(total <= tail.size());
    check(is_subsequence(split.arguments, tail));

    std::string again;
    for (const auto& a : split.arguments) again += "\"" + a + "\" ";
    const console::CommandTail resplit = console::split_command_tail(again);
    check(!resplit.too_many);
    check(resplit.arguments == split.arguments);

    // The same bytes as the arguments of a program, cut where they hold a zero.
    std::vector<std::string> pieces(1);
    for (char c : tail) {
        if (c == '\0')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    std::vector<const char*> argv;
    for (const auto& p : pieces) argv.push_back(p.c_str());
    const std::string joined = console::join_command_tail(argv);
    check(joined.size() <= console::command_tail_limit);
    check(joined.find('\0') == std::string::npos);
    return 0;
}
