// The iconv handle behind a TextConverter.
#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

// Text conversion and JSON quoting sit side by side here and share nothing. A converter owns one
// iconv handle through State, which closes it exactly once; open creates the pair or returns
// empty, and every convert call reuses the handle after resetting it. The JSON side scans bytes,
// copies the plain stretches between escapes in one piece, and appends to the caller's string.
struct TextConverter::State {
    explicit State(iconv_t c) : cd(c) {}
    // A copy would hold the same handle, and the second destructor would close it again.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { iconv_close(cd); }
    iconv_t cd;
};

TextConverter::TextConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here and not in the header, because unique_ptr can
// delete State only where its definition is visible. A moved-from converter has no State, so
// convert must not be called on it.
TextConverter::TextConverter(TextConverter&&) noexcept = default;
TextConverter& TextConverter::operator=(TextConverter&&) noexcept = default;
TextConverter::~TextConverter() = default;

std::optional<TextConverter> TextConverter::open(std::string_view to, std::string_view from) {
    // iconv_open takes the target first and wants terminated strings, which a string_view does not
    // promise; hence the temporary copies.
    const iconv_t cd = iconv_open(std::string(to).c_str(), std::string(from).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    return TextConverter(std::make_unique<State>(cd));
}

// Text converted before a failure stays in out. With UTF-8 input "ab" followed by the byte 0xFF,
// out gains the conversion of "ab" and the result is 2. Empty input skips the loop and succeeds.
std::optional<std::size_t> TextConverter::convert(std::string_view in, std::string& out) {
    iconv(state_->cd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    char* src = const_cast<char*>(in.data());  // iconv's type; it does not write the input
    std::size_t left = in.size();
    char block[256];
    while (left > 0) {
        char* dst = block;
        std::size_t room = sizeof block;
        const std::size_t r = iconv(state_->cd, &src, &left, &dst, &room);
        out.append(block, static_cast<std::size_t>(dst - block));
        if (r != static_cast<std::size_t>(-1)) continue;
        // The block is full but src and left have already moved past what was converted, so the
        // next round goes on from there with an empty block.
        if (errno == E2BIG) continue;
        // EILSEQ: no such character; EINVAL: a sequence cut off at the end.
        return static_cast<std::size_t>(src - in.data());
    }
    // Some targets end with a shift sequence.
    char* dst = block;
    std::size_t room = sizeof block;
    iconv(state_->cd, nullptr, nullptr, &dst, &room);
    out.append(block, static_cast<std::size_t>(dst - block));
    return std::nullopt;
}

void append_json_string(std::string& out, std::string_view text, JsonHighBytes high) {
    static constexpr char hex[] = "0123456789abcdef";
    const bool code_points = high == JsonHighBytes::code_points;
    out += '"';
    std::size_t from = 0;  // the start of the run not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative, fail the range test below
        // and index hex out of bounds.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x80 || !code_points)) continue;
        out.append(text.substr(from, i - from));
        from = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    // When the last byte was escaped, from equals the size, for which substr yields an empty view
    // and does not throw.
    out.append(text.substr(from));
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace platform
