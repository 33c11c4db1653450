// The line reader, tab expansion, and the comma-delimited record writer and reader.
#include "textfile/line_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr std::size_t block = 16;  // bytes a vector takes at a time
// Lines of short stored texts: a field's blank flags and the one before
// them lie in one 8-byte load (at most 7 bits into it), and its bytes are
// copied in at most 4 blocks.
constexpr std::size_t max_quick_width = 56;
constexpr std::size_t max_quick_blocks = 4;
constexpr std::size_t max_span_blocks = 16;  // the fields lie within the record's first 256 bytes
constexpr std::size_t flags_lead = 8;        // bits of the flags before the record's first byte
// The blocks' masks and the last field's 8-byte load past them.
constexpr std::size_t flag_bytes = flags_lead / 8 + 2 * max_span_blocks + 8 + 7;

std::size_t round_up_block(std::size_t n) {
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

#if defined(__SSE2__)
static_assert(std::endian::native == std::endian::little);

// What one block of the record adds to the flags: a bit for each blank,
// and to the running tests for NUL and quote.
[[gnu::always_inline]] inline void take_block(const std::uint8_t* from, std::uint8_t* flag,
                                              __m128i& least, __m128i& quoted) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    // Four bytes, of which the next block's store takes the upper two: a
    // store of the mask as it comes, with no packing of the blocks' masks.
    const auto blank =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    std::memcpy(flag, &blank, sizeof blank);
    least = _mm_min_epu8(v, least);
    quoted = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), quoted);
}

// The blank flags of a record's first blocks, one block after the other
// with no loop: bit flags_lead + i of `flags` for byte i of the record.
// False when one of those bytes is a NUL or a quote.
template <std::size_t... i>
[[gnu::always_inline]] inline bool take_flags(const std::uint8_t* record, std::uint8_t* flags,
                                              std::index_sequence<i...>) {
    __m128i least = _mm_set1_epi8(-1);     // a lane is 0 once it met a NUL
    __m128i quoted = _mm_setzero_si128();  // and all ones once it met a quote
    (take_block(record + i * block, flags + flags_lead / 8 + 2 * i, least, quoted), ...);
    return _mm_movemask_epi8(_mm_or_si128(quoted, _mm_cmpeq_epi8(least, _mm_setzero_si128()))) == 0;
}
#endif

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

std::string format_delimited_record(runtime::Runtime& rt, const values::Descriptor& group) {
    const std::vector<values::Descriptor> members = group.flat_members();
    const DelimitedLayout layout(group, members);
    std::string line(layout.room(), ' ');
    line.resize(layout.format(rt, reinterpret_cast<std::uint8_t*>(line.data())));
    return line;
}

DelimitedLayout::DelimitedLayout(const values::Descriptor& group,
                                 std::span<const values::Descriptor> members)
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
    settle_texts(group);
}

std::size_t DelimitedLayout::room() const {
    // A field's text is copied before the line knows whether it fits: its
    // comma, opening quote, at most 255 bytes and the words' overrun. The
    // block copies of texts_ stay within it.
    return capacity_ + 2 + max_token + field_text::store_slack;
}

template <std::size_t... k>
constexpr std::array<DelimitedLayout::Quick, sizeof...(k)> DelimitedLayout::quick_table(
    std::index_sequence<k...>) {
    return {&format_texts<k / max_quick_blocks + 1, k % max_quick_blocks + 1>...};
}

template <std::size_t span_blocks, std::size_t blocks>
std::size_t DelimitedLayout::format_texts(const DelimitedLayout& layout, std::uint8_t* out) {
#if defined(__SSE2__)
    const std::uint8_t* const record = layout.record_;
    alignas(16) std::uint8_t flags[flag_bytes] = {};
    if (!take_flags(record, flags, std::make_index_sequence<span_blocks>{})) return no_line;

    static constexpr std::array<std::uint8_t, 4> between = {quote, comma, quote, blank};
    *out = quote;
    std::uint8_t* at = out + 1;
    for (const TextField& field : layout.texts_) {
        const std::uint8_t* const from = record + field.offset;
        __m128i v[blocks];
        for (std::size_t i = 0; i < blocks; ++i)
            v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * block));
        for (std::size_t i = 0; i < blocks; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i * block), v[i]);
        std::uint64_t word;
        std::memcpy(&word, flags + field.flags_at, sizeof word);
        // The highest bit set is the field's last byte that is not a blank,
        // or the one before the field.
        const std::uint64_t kept = (~word & field.bytes) | field.before;
        if (kept == 0) __builtin_unreachable();
        const std::size_t length =
            (static_cast<unsigned>(__builtin_clzll(kept)) ^ 63u) - field.first;
        // The closing quote, the comma and the next field's opening quote.
        std::memcpy(at + length, between.data(), between.size());
        at += length + 3;
    }
    return static_cast<std::size_t>(at - out) - 2;
#else
    (void)layout;
    (void)out;
    return no_line;
#endif
}

void DelimitedLayout::settle_texts(const values::Descriptor& group) {
#if defined(__SSE2__)
    const std::span<const std::uint8_t> record = group.bytes();
    std::size_t longest = 0, widest = 0, span = 0;
    std::vector<TextField> texts;
    for (const Field& field : fields_) {
        if (field.member || field.width > max_quick_width || field.text < record.data() ||
            field.text + field.width > record.data() + record.size())
            return;
        const auto offset = static_cast<std::size_t>(field.text - record.data());
        // The field's word starts with the flag of the byte before it, which
        // every line sets as if kept, so that a field of blanks has length 0.
        const std::size_t start = offset + flags_lead - 1;
        const std::size_t bit = start % 8;
        texts.push_back({offset, start / 8, ((std::uint64_t{1} << field.width) - 1) << (bit + 1),
                         std::uint64_t{1} << bit, bit});
        longest += field.width + 3;  // comma and two quotes
        widest = std::max(widest, field.width);
        span = std::max(span, offset + field.width);
    }
    if (texts.empty() || longest > capacity_) return;
    const std::size_t blocks = round_up_block(std::max<std::size_t>(widest, 1)) / block;
    const std::size_t span_blocks = round_up_block(span) / block;
    if (span_blocks > max_span_blocks) return;
    // The flags and the copies read whole blocks, past the record's end.
    std::size_t reach = span_blocks * block;
    for (const TextField& t : texts) reach = std::max(reach, t.offset + blocks * block);
    if (reach > record.size() + group.readable_past()) return;
    static constexpr std::array<Quick, max_span_blocks* max_quick_blocks> by_blocks =
        quick_table(std::make_index_sequence<max_span_blocks * max_quick_blocks>{});
    quick_ = by_blocks[(span_blocks - 1) * max_quick_blocks + blocks - 1];
    texts_ = std::move(texts);
    record_ = record.data();
#else
    (void)group;
#endif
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
