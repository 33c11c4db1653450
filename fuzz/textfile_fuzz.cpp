// Arbitrary bytes as a text file, read through the text statements into
// an arbitrary record layout, and every record read appended to a second
// file: the line reader and the comma-delimited reader and writer must
// hold their bounds on every input, and nothing may crash or halt. The
// files live in memory behind the system-call table.
//
// Input: byte 0 gives the number of fields (low three bits) and the kind
// of file (bit 3: plain lines instead of comma-delimited, bit 4: raw
// records, bit 5: the copy gathers its lines before writing them); then
// two bytes a field; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "runtime/runtime.h"
#include "textfile/line_format.h"
#include "textfile/textfile.h"
#include "values/values.h"

namespace {

using values::FieldLayout;

constexpr const char* directory = "/t";

// One runtime over one file system for all inputs; each input leaves
// nothing open.
struct Fixture {
    Fixture() {
        // The copy's file is there from the start, so that every input's
        // create finds it the same way.
        fs.write_file(std::string(directory) + "/OUT.TXT", "");
        rt =
            std::make_unique<runtime::Runtime>(platform::Settings::defaults(directory), fs.calls());
        rt->set_halt_handler([](runtime::Runtime&, const runtime::Halt&) { std::abort(); });
    }
    platform::MemoryFileSystem fs;
    std::unique_ptr<runtime::Runtime> rt;
};

Fixture& fixture() {
    static Fixture f;
    return f;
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
        case 0:
            f.type = FieldLayout::Type::long_;
            offset += 4;
            break;
        case 1:
            f.type = FieldLayout::Type::short_;
            offset += 2;
            break;
        case 2:
            f.type = FieldLayout::Type::byte;
            offset += 1;
            break;
        case 3:
            f.type = FieldLayout::Type::real;
            offset += 8;
            break;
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
                for (int i = 0; i < count; ++i)
                    f.members.push_back(decode_field(in, offset, depth + 1));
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

textfile::TextFile declared(runtime::Runtime& rt, const char* name,
                            const values::Descriptor& record, bool comma, bool raw) {
    const values::Descriptor variable = values::Descriptor::make_string(12);
    values::assign_text(rt, name, variable);
    return textfile::TextFile(textfile::TextFileDeclaration{variable, record, comma, raw});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& fx = fixture();
    runtime::Runtime& rt = *fx.rt;
    Input in{data, size};
    const std::uint8_t head = in.take();
    const int fields = 1 + head % 8;
    const bool comma = (head & 8) == 0;
    const bool raw = (head & 16) != 0;
    const bool gather = (head & 32) != 0;
    std::vector<FieldLayout> layout;
    std::size_t offset = 0;
    for (int i = 0; i < fields; ++i) layout.push_back(decode_field(in, offset, 0));
    const values::Descriptor record = values::Descriptor::make_record(layout);

    // The rest is the file.
    const std::string bytes(reinterpret_cast<const char*>(in.p), in.n);
    if (!fx.fs.write_file(std::string(directory) + "/IN.TXT", bytes)) std::abort();
    textfile::TextFile source = declared(rt, "IN.TXT", record, comma, raw);
    textfile::TextFile copy = declared(rt, "OUT.TXT", record, comma, raw);
    if (textfile::text_open(rt, source) != 0) std::abort();
    if (textfile::text_create(rt, copy) != 0) std::abort();
    if (gather) copy.set_write_behind(512);

    textfile::text_set(rt, source);
    int added = 0;
    for (int lines = 0; lines < 16; ++lines) {
        if (textfile::text_next(rt, source) != 0) break;
        // A record read takes at least a byte and never reaches past the end.
        const textfile::TextFileControl& c = source.control();
        if (c.last_length == 0 || c.last_position + std::uint64_t{c.last_length} > bytes.size())
            std::abort();
        if (textfile::text_add(rt, copy) != 0) std::abort();
        ++added;
    }
    // A record anywhere in the file, and past its end.
    textfile::text_get(rt, source, static_cast<std::int32_t>(bytes.size() / 2) + 1);
    textfile::text_get(rt, source, static_cast<std::int32_t>(bytes.size()) + 2);
    if (textfile::text_close(rt, source) != 0 || textfile::text_close(rt, copy) != 0) std::abort();

    // Every record added ended its line, unless records are raw; a
    // comma-delimited line holds no NUL and stays within its bound.
    const std::optional<std::string> out = fx.fs.read_file(std::string(directory) + "/OUT.TXT");
    if (!out) std::abort();
    if (!raw && added > 0 && (out->size() < 2 || out->compare(out->size() - 2, 2, "\r\n") != 0))
        std::abort();
    if (comma && !raw) {
        const std::size_t line_bound = 10 * record.member_count() + record.length() + 2;
        if (out->size() > static_cast<std::size_t>(added) * line_bound) std::abort();
        if (out->find('\0') != std::string::npos) std::abort();
    }
    if (!rt.registry().entries().empty()) std::abort();
    return 0;
}
