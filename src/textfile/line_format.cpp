// The line reader, tab expansion, and the comma-delimited record writer and reader.
#include "textfile/line_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "textfile/field_text.h"

namespace textfile {

namespace {

constexpr char quote = '"';
constexpr char comma = ',';
constexpr char blank = ' ';
constexpr std::uint8_t tab = 9;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;
constexpr std::size_t tab_stop = 8;
constexpr std::size_t capacity_per_member = 10;
std::size_t round_up(std::size_t n, std::size_t block) {
    return (n + block - 1) / block * block;
}

bool is_text_type(values::ValueType t) {
    return t >= values::ValueType::string_temp;
}

std::string undouble_quotes(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        out.push_back(token[i]);
        if (token[i] == quote && i + 1 < token.size() && token[i + 1] == quote) ++i;
    }
    return out;
}

// Moves `rest` past the comma at `at` (npos: none); a comma that is the
// last character leaves nothing.
void skip_past_comma(std::string_view& rest, std::size_t at) {
    if (at == std::string_view::npos || at + 1 >= rest.size())
        rest = {};
    else
        rest.remove_prefix(at + 1);
}

// The short way for a width of blocks (one of block_widths()).
line_blocks::Quick quick_of(std::size_t width, std::size_t span_blocks, std::size_t blocks,
                            std::size_t fields) {
#if defined(__x86_64__)
    if (width == 64) return line_blocks::quick_64(span_blocks, blocks, fields);
    if (width == 32) return line_blocks::quick_32(span_blocks, blocks, fields);
    return line_blocks::quick_16(span_blocks, blocks, fields);
#else
    (void)width, (void)span_blocks, (void)blocks, (void)fields;
    return nullptr;
#endif
}

}  // namespace

std::size_t line_capacity(std::size_t transfer_length) {
    if (transfer_length >= max_line_capacity / 3 + 1) return max_line_capacity;
    return std::clamp<std::size_t>(3 * transfer_length, min_line_capacity, max_line_capacity);
}

TextLine read_text_line(const BlockReader& read, std::size_t transfer_length) {
    const std::size_t capacity = line_capacity(transfer_length);
    TextLine line;
    std::array<std::uint8_t, line_block> block{};
    std::size_t have = 0, at = 0;
    std::size_t pos = 0;  // where the next byte is stored
    for (;;) {
        if (at == have) {
            have = read(std::span<std::uint8_t>(block));
            at = 0;
            if (have == 0) break;
        }
        const std::uint8_t b = block[at];
        if (b == ctrl_z) break;
        ++at;
        ++line.consumed;
        if (b == line_feed) break;
        if (b == carriage_return) {
            pos = 0;
            continue;
        }
        if (pos >= capacity) continue;
        if (pos < line.text.size())
            line.text[pos] = static_cast<char>(b);
        else
            line.text.push_back(static_cast<char>(b));
        ++pos;
    }
    line.found = line.consumed > 0;
    if (!line.found) line.text.clear();
    return line;
}

std::string expand_tabs(std::string_view line, std::size_t width) {
    std::string out;
    out.reserve(width);
    for (char c : line) {
        if (out.size() >= width) break;
        if (static_cast<std::uint8_t>(c) == tab) {
            const std::size_t stop = std::min(width, (out.size() / tab_stop + 1) * tab_stop);
            out.append(stop - out.size(), blank);
        } else {
            out.push_back(c);
        }
    }
    out.append(width - out.size(), blank);
    return out;
}

const std::vector<std::size_t>& block_widths() {
    static const std::vector<std::size_t> widths = [] {
        std::vector<std::size_t> w;
#if defined(__x86_64__)
        __builtin_cpu_init();
        w.push_back(16);
        const bool bmi = __builtin_cpu_supports("bmi");
        if (bmi && __builtin_cpu_supports("avx2")) w.push_back(32);
        if (bmi && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
            w.push_back(64);
#endif
        return w;
    }();
    return widths;
}

std::string format_delimited_record(runtime::Runtime& rt, const values::Descriptor& group,
                                    std::size_t block_width) {
    const std::vector<values::Descriptor> members = group.flat_members();
    const DelimitedLayout layout(group, members, block_width);
    std::string line(layout.room(), ' ');
    line.resize(layout.format(rt, reinterpret_cast<std::uint8_t*>(line.data())));
    return line;
}

DelimitedLayout::DelimitedLayout(const values::Descriptor& group,
                                 std::span<const values::Descriptor> members,
                                 std::size_t block_width)
    : capacity_(capacity_per_member * members.size() + group.length()) {
    for (const values::Descriptor& member : members) {
        const values::DescriptorKind kind = member.kind();
        if (kind == values::DescriptorKind::group) continue;  // its members follow it
        if (kind == values::DescriptorKind::string_var ||
            kind == values::DescriptorKind::picture_var) {
            // Stored text is written as it stands: no conversion to go through.
            const std::span<const std::uint8_t> bytes = member.bytes();
            fields_.push_back({bytes.data(), std::min(bytes.size(), max_token), nullptr});
        } else {
            fields_.push_back({nullptr, 0, &member});
        }
    }
    settle_texts(group, block_width);
}

std::size_t DelimitedLayout::room() const {
    // A field's text is copied before the line knows whether it fits: its
    // comma, opening quote, at most 255 bytes and the words' overrun. The
    // block copies of texts_ stay within it.
    return capacity_ + 2 + max_token + field_text::store_slack;
}

void DelimitedLayout::settle_texts(const values::Descriptor& group, std::size_t block_width) {
    const std::vector<std::size_t>& widths = block_widths();
    if (widths.empty()) return;
    if (block_width == 0) block_width = widths.back();
    const std::span<const std::uint8_t> record = group.bytes();
    std::size_t longest = 0, widest = 0, span = 0;
    std::vector<line_blocks::Text> texts;
    for (const Field& field : fields_) {
        if (field.member || field.width > line_blocks::max_width || field.text < record.data() ||
            field.text + field.width > record.data() + record.size())
            return;
        const auto offset = static_cast<std::size_t>(field.text - record.data());
        // The field's word starts with the flag of the byte before it, which
        // every line sets as if kept, so that a field of blanks has length 0.
        const std::size_t start = offset + line_blocks::flags_lead - 1;
        const std::size_t bit = start % 8;
        texts.push_back({offset, start / 8, ((std::uint64_t{1} << field.width) - 1) << (bit + 1),
                         std::uint64_t{1} << bit, bit});
        longest += field.width + 3;  // comma and two quotes
        widest = std::max(widest, field.width);
        span = std::max(span, offset + field.width);
    }
    if (texts.empty() || longest > capacity_ || span > line_blocks::max_span) return;
    const std::size_t blocks =
        round_up(std::max<std::size_t>(widest, 1), block_width) / block_width;
    const std::size_t span_blocks = round_up(span, block_width) / block_width;
    // The flags and the copies read whole blocks, past the record's end.
    std::size_t reach = span_blocks * block_width;
    for (const line_blocks::Text& t : texts)
        reach = std::max(reach, t.offset + blocks * block_width);
    if (reach > record.size() + group.readable_past()) return;
    if (std::find(widths.begin(), widths.end(), block_width) == widths.end()) return;
    const line_blocks::Quick quick = quick_of(block_width, span_blocks, blocks, texts.size());
    if (!quick) return;
    quick_ = quick;
    block_width_ = block_width;
    texts_ = std::move(texts);
    record_ = record.data();
}

std::size_t DelimitedLayout::format_fields(runtime::Runtime& rt, std::uint8_t* out) const {
    std::size_t length = 0;
    for (const Field& field : fields_) {
        if (length >= capacity_) break;
        const std::size_t lead = length == 0 ? 0 : 1;
        bool quoted = true;
        std::size_t text = 0;
        if (!field.member) {
            text = field_text::copy_clean(field.text, field.width, out + length + lead + 1);
        } else {
            const values::Value v = values::load_value(rt, *field.member, values::Role::source);
            quoted = is_text_type(v.type);
            const std::string t = values::value_text(rt, v);
            text = field_text::copy_clean(reinterpret_cast<const std::uint8_t*>(t.data()), t.size(),
                                          out + length + lead + (quoted ? 1 : 0));
        }
        const std::size_t piece = text + (quoted ? 2 : 0) + lead;
        // A field that would fill the line is left out, and so is the rest.
        if (length + piece >= capacity_) break;
        if (lead != 0) out[length] = comma;
        if (quoted) {
            out[length + lead] = quote;
            out[length + piece - 1] = quote;
        }
        length += piece;
    }
    return length;
}

std::string next_delimited_token(std::string_view& rest) {
    if (rest.empty()) return {};
    if (rest.front() != quote) {
        const std::size_t at = rest.find(comma);
        std::string token(rest.substr(0, std::min(at, rest.size())).substr(0, max_token));
        skip_past_comma(rest, at);
        return token;
    }
    std::size_t close = std::string_view::npos;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] != quote) continue;
        if (i + 1 < rest.size() && rest[i + 1] == quote) {
            ++i;  // an escaped pair
            continue;
        }
        close = i;
        break;
    }
    const std::string_view body =
        close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1);
    std::string token(body.substr(0, max_token));
    if (close == std::string_view::npos || close + 1 >= rest.size())
        rest = {};
    else  // what stands between the closing quote and the comma is lost
        skip_past_comma(rest, rest.find(comma, close + 1));
    return token;
}

void parse_delimited_record(runtime::Runtime& rt, std::string_view line,
                            const values::Descriptor& group) {
    // The work text is padded to three times the line, so the last token
    // carries blanks that the field assignments ignore.
    const std::size_t width = std::min(3 * line.size(), max_parse_work);
    const std::string work = width == 0 ? std::string() : expand_tabs(line, width);
    values::clear_value(rt, group, 0);
    std::string_view rest(work);
    for (const values::Descriptor& member : group.flat_members()) {
        if (member.kind() == values::DescriptorKind::group) continue;
        const std::string token = undouble_quotes(next_delimited_token(rest));
        values::assign_text(rt, token, member);
    }
}

}  // namespace textfile
