// kav2csv's output encodings: each code page 437 character mapped once,
// through the host's converter, to its bytes in the chosen encoding.
#include <array>

#include "export/batch.h"
#include "platform/text_encoding.h"

namespace exportrun {

namespace {

struct EncodingTarget {
    std::string_view name;
    std::string_view host_name;  // empty: the bytes as stored
    std::string_view preamble;   // before the first line
};
constexpr EncodingTarget targets[] = {
    {"cp437", "", ""},
    {"utf-8", "UTF-8", ""},
    // Spreadsheet programs take a file for UTF-8 only by this mark.
    {"utf-8-bom", "UTF-8", "\xEF\xBB\xBF"},
    {"windows-1252", "WINDOWS-1252", ""},
    {"latin1", "ISO-8859-1", ""},
};

}  // namespace

struct LineEncoder::State {
    std::array<std::string, 256> bytes;  // of each character
    std::array<bool, 256> replaced{};    // the character has no place in the encoding
    std::string preamble;
    bool started = false;
    std::uint64_t replacements = 0;
    bool identity = false;

    std::string encode(std::string_view line) {
        std::string out;
        out.reserve(line.size() + preamble.size());
        if (!started) out = preamble;
        started = true;
        for (const char ch : line) {
            const auto b = static_cast<std::uint8_t>(ch);
            out += bytes[b];
            replacements += replaced[b];
        }
        return out;
    }
};

LineEncoder::LineEncoder(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<LineEncoder> LineEncoder::make(std::string_view encoding) {
    for (const EncodingTarget& t : targets) {
        if (t.name != encoding) continue;
        auto state = std::make_shared<State>();
        state->preamble = t.preamble;
        if (t.host_name.empty()) {
            state->identity = true;
            return std::make_unique<LineEncoder>(state);
        }
        std::optional<platform::TextConverter> to =
            platform::TextConverter::open(t.host_name, "CP437");
        if (!to) return nullptr;
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            if (to->convert(std::string_view(&ch, 1), state->bytes[c])) {
                state->bytes[c] = "?";
                state->replaced[c] = true;
            }
        }
        return std::make_unique<LineEncoder>(state);
    }
    return nullptr;
}

std::function<std::string(std::string_view)> LineEncoder::transform() const {
    if (state_->identity) return {};
    return [state = state_](std::string_view line) { return state->encode(line); };
}

std::uint64_t LineEncoder::replaced() const {
    return state_->replacements;
}

}  // namespace exportrun
