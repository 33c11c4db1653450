// Arbitrary file bytes read as lines into arbitrary record layouts: the line
// reader and the comma-delimited reader and writer must hold their bounds on
// every input, and nothing may crash or halt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "textfile/line_format.h"
#include "values/values.h"

namespace {

using values::FieldLayout;

runtime::Runtime& fuzz_runtime() {
    static std::unique_ptr<runtime::Runtime> rt = [] {
        auto r = std::make_unique<runtime::Runtime>(platform::Settings::defaults("/tmp"));
        r->set_halt_handler([](runtime::Runtime&, const runtime::Halt&) { std::abort(); });
        return r;
    }();
    return *rt;
}

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t take() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

// One field from two bytes of the input, laid out at `offset`; nested
// groups take their members from the input as well.
FieldLayout decode_field(Input& in, std::size_t& offset, int depth) {
    const std::uint8_t kind = in.take();
    const std::uint8_t size = in.take();
    FieldLayout f;
    f.offset = offset;
    switch (kind % 7) {
    case 0: f.type = FieldLayout::Type::long_; offset += 4; break;
    case 1: f.type = FieldLayout::Type::short_; offset += 2; break;
    case 2: f.type = FieldLayout::Type::byte; offset += 1; break;
    case 3: f.type = FieldLayout::Type::real; offset += 8; break;
    case 4:
        f.type = FieldLayout::Type::decimal;
        f.digits = 1 + size % 15;
        f.places = (size / 16) % 8;
        offset += values::decimal_size(f.digits, f.places);
        break;
    case 5:
        if (depth < 2) {
            f.type = FieldLayout::Type::group;
            const int count = 1 + size % 3;
            for (int i = 0; i < count; ++i) f.members.push_back(decode_field(in, offset, depth + 1));
            f.length = offset - f.offset;
            break;
        }
        [[fallthrough]];
    default:
        f.type = FieldLayout::Type::string;
        f.length = 1 + size + (kind >= 128 ? 200 : 0);  // some longer than a token
        offset += f.length;
        break;
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runtime::Runtime& rt = fuzz_runtime();
    Input in{data, size};
    const int fields = 1 + in.take() % 8;
    std::vector<FieldLayout> layout;
    std::size_t offset = 0;
    for (int i = 0; i < fields; ++i) layout.push_back(decode_field(in, offset, 0));
    const values::Descriptor record = values::Descriptor::make_record(layout);

    // The rest is the file.
    const std::uint8_t* file = in.p;
    const std::size_t file_size = in.n;
    std::size_t at = 0;
    const std::size_t capacity = textfile::line_capacity(record.length());
    for (int lines = 0; lines < 64; ++lines) {
        std::size_t pos = at;
        const textfile::TextLine line = textfile::read_text_line(
            [&](std::span<std::uint8_t> block) {
                if (block.size() != textfile::line_block) std::abort();
                const std::size_t n = std::min(block.size(), file_size - pos);
                std::memcpy(block.data(), file + pos, n);
                pos += n;
                return n;
            },
            record.length());
        if (!line.found) {
            if (line.consumed != 0 || !line.text.empty()) std::abort();
            break;
        }
        if (line.text.size() > capacity || line.consumed == 0 || at + line.consumed > file_size) std::abort();
        at += line.consumed;

        textfile::parse_delimited_record(rt, line.text, record);
        const std::string written = textfile::format_delimited_record(rt, record);
        if (written.size() >= 10 * record.member_count() + record.length()) std::abort();
        if (written.find('\0') != std::string::npos) std::abort();
        textfile::parse_delimited_record(rt, written, record);
    }
    return 0;
}
