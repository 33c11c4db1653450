// Key value encodings by field type.
#include "datafile/key_value.h"

#include <algorithm>

namespace datafile {

namespace {

// Numbers stored least significant byte first become most significant
// first, with the sign bit turned so that negatives sort first.
void encode_integer(const std::uint8_t* src, std::size_t width, std::uint8_t* dst) {
    // `src` and `dst` must not overlap, as the reversal would overwrite bytes it still has to
    // read.
    for (std::size_t i = 0; i < width; ++i) dst[i] = src[width - 1 - i];
    // For a SHORT, -2 is stored as FE FF and becomes 7F FE, while 1 is stored as 01 00 and becomes
    // 80 01, so a plain byte comparison puts -2 first.
    dst[0] ^= 0x80;
}

// Turns an 8-byte floating point number into bytes that compare in numeric order, relying on
// exponent and mantissa following the sign bit from the most significant byte down.
void encode_real(const std::uint8_t* src, std::uint8_t* dst) {
    for (std::size_t i = 0; i < 8; ++i) dst[i] = src[7 - i];
    if (dst[0] & 0x80) {
        // Among negatives the larger magnitude must sort lower, so every bit is inverted, not just
        // the sign: -2.0 (C0 00 ...) becomes 3F FF ... and -1.0 (BF F0 ...) becomes 40 0F ....
        for (std::size_t i = 0; i < 8; ++i) dst[i] = static_cast<std::uint8_t>(~dst[i]);
    } else {
        dst[0] |= 0x80;
    }
}

// Same sign treatment as encode_real, but the bytes are already most significant first and keep
// their order. `src` may equal `dst`, which is how build calls it.
void encode_decimal(const std::uint8_t* src, std::size_t width, std::uint8_t* dst) {
    if (src != dst) std::copy(src, src + width, dst);
    // A component of length 0 has no sign byte to look at.
    if (width == 0) return;
    if (dst[0] & 0x80) {
        for (std::size_t i = 0; i < width; ++i) dst[i] = static_cast<std::uint8_t>(~dst[i]);
    } else {
        dst[0] |= 0x80;
    }
}

bool is_number(std::uint8_t type) {
    return type == field_type::BYTE || type == field_type::SHORT || type == field_type::LONG ||
           type == field_type::REAL;
}

std::size_t stored_width(std::uint8_t type, std::size_t length) {
    switch (type) {
        case field_type::BYTE:
            return 1;
        case field_type::SHORT:
            return 2;
        case field_type::LONG:
            return 4;
        case field_type::REAL:
            return 8;
        default:
            return std::min(length, key_string_limit);
    }
}

}  // namespace

// Does the work that depends only on the key and the options once, so that build can run per
// record. Later changes to the options table do not reach an existing builder.
KeyValueBuilder::KeyValueBuilder(const KeyDescription& key, const runtime::OptionsTable& options)
    : length_(key.length) {
    const bool upper = (key.flags & key_flag::upper_case) != 0;
    for (std::size_t b = 0; b < 256; ++b) {
        auto c = static_cast<std::uint8_t>(b);
        // Upper case comes before the collation weight, since the weight is looked up by
        // character; in the other order a weight would be treated as a letter.
        if (upper) c = options.to_upper(c);
        if (options.collation_loaded()) c = options.weight(c);
        translate_[b] = c;
    }
    bool copy = true, ascii_upper = true;
    for (std::size_t b = 0; b < 256; ++b) {
        const auto up = static_cast<std::uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
        copy = copy && translate_[b] == b;
        ascii_upper = ascii_upper && translate_[b] == up;
    }
    // The finished table decides, not the options, so a loaded collation that changes nothing
    // still gets the plain copy. One byte above 127 that maps elsewhere is enough to require the
    // table.
    mapping_ = copy ? Mapping::copy : ascii_upper ? Mapping::ascii_upper : Mapping::table;
    std::size_t place = 0;
    for (const auto& c : key.components) {
        // Components past the key length are dropped, so parts_ is a prefix of key.components and
        // the two share their indexes, which the loop over parts_ below depends on.
        if (place >= length_) break;
        const std::size_t width = stored_width(c.type, c.length);
        const std::size_t room = std::min<std::size_t>(c.length, length_ - place);
        // With a key length of 10, a STRING of 8 followed by a LONG of 4 leaves the LONG a room of
        // 2, and only its two most significant coded bytes are taken.
        parts_.push_back({c.type, c.offset, width, place, std::min(width, room)});
        place += room;
    }
    // Without gaps (every part fills its room) the value needs no blank fill first.
    covers_ = place == length_;
    for (const auto& p : parts_) {
        const std::size_t room =
            std::min<std::size_t>(key.components[&p - parts_.data()].length, length_ - p.place);
        // A BYTE component declared with length 3 fills one byte of its room and leaves two that
        // need the blank fill.
        if (p.take != room) covers_ = false;
    }
}

void KeyValueBuilder::build(std::span<const std::uint8_t> record,
                            std::span<std::uint8_t> out) const {
    const std::size_t total = std::min(length_, out.size());
    // A short `out` needs the fill even without gaps, because the part that crosses its end is
    // left out whole.
    if (!covers_ || total < length_)
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(total), std::uint8_t{' '});
    for (const auto& p : parts_) {
        if (p.place + p.take > total) break;
        std::uint8_t* dst = out.data() + p.place;
        const std::size_t have =
            p.offset < record.size() ? std::min(p.width, record.size() - p.offset) : 0;
        // When the field lies beyond the record nothing is copied, and keeping to the start avoids
        // forming a pointer outside the record.
        const std::uint8_t* src = record.data() + (have ? p.offset : 0);
        if (!is_number(p.type) && p.type != field_type::DECIMAL) {
            // Strings: translated byte by byte; where the record ends, blanks.
            const std::size_t n = std::min(have, p.take);
            switch (mapping_) {
                case Mapping::copy:
                    std::copy(src, src + n, dst);
                    break;
                case Mapping::ascii_upper:
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::uint8_t c = src[i];
                        // The unsigned subtraction wraps for bytes below 'a', so one comparison
                        // tests both ends of the range.
                        dst[i] = static_cast<std::uint8_t>(
                            c - (static_cast<std::uint8_t>(c - 'a') < 26 ? 32 : 0));
                    }
                    break;
                case Mapping::table:
                    for (std::size_t i = 0; i < n; ++i) dst[i] = translate_[src[i]];
                    break;
            }
            // The padding blanks go through the table too, so a field cut off by the record's end
            // compares equal to one that stores real blanks.
            for (std::size_t i = n; i < p.take; ++i) dst[i] = translate_[' '];
            continue;
        }
        if (p.type == field_type::DECIMAL) {
            std::uint8_t field[key_string_limit];
            std::fill(std::copy(src, src + have, field), field + p.width, std::uint8_t{0});
            encode_decimal(field, p.width, field);
            std::copy(field, field + p.take, dst);
            continue;
        }
        std::uint8_t field[8] = {}, coded[8];
        // Bytes missing at the record's end count as zero; being the most significant ones, they
        // leave a cut integer non-negative.
        std::copy(src, src + have, field);
        switch (p.type) {
            case field_type::BYTE:
                // A BYTE is unsigned and already sorts correctly, so no sign bit is turned.
                coded[0] = field[0];
                break;
            case field_type::REAL:
                encode_real(field, coded);
                break;
            default:
                encode_integer(field, p.width, coded);
                break;
        }
        std::copy(coded, coded + p.take, dst);
    }
}

void build_key_value(const KeyDescription& key, std::span<const std::uint8_t> record,
                     const runtime::OptionsTable& options, std::span<std::uint8_t> out) {
    // Builds the table and the part list anew at each call; for many records of one key, a single
    // KeyValueBuilder saves that work.
    KeyValueBuilder(key, options).build(record, out);
}

std::vector<std::uint8_t> build_key_value(const KeyDescription& key,
                                          std::span<const std::uint8_t> record,
                                          const runtime::OptionsTable& options) {
    std::vector<std::uint8_t> out(key.length);
    build_key_value(key, record, options, out);
    return out;
}

}  // namespace datafile
