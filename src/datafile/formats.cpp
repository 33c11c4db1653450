// Encode and decode of the data, memo and key file layouts.
#include "datafile/formats.h"

#include <algorithm>

#include "datafile/bytes.h"
#include "datafile/declaration.h"
#include "platform/little_endian.h"
#include "runtime/messages.h"

namespace datafile {

using platform::decode_u16le_at, platform::decode_u32le_at, platform::encode_u16le_at,
    platform::encode_u32le_at;

using H = DataFileHeader;

// Reads each field at its fixed offset and validates nothing. The one-byte key count at offset 4
// leaves the 32-bit fields after it unaligned (the record count starts at 5), so the fields are
// decoded one by one instead of laying a struct over the bytes. On a header that is still
// enciphered only the signature and attributes are meaningful, because the cipher starts at offset
// 4.
DataFileHeader decode_data_file_header(std::span<const std::uint8_t, H::size> s) {
    DataFileHeader h;
    h.signature = decode_u16le_at(s, H::signature_offset);
    h.attributes = decode_u16le_at(s, H::attributes_offset);
    h.key_count = s[H::key_count_offset];
    h.record_count = decode_u32le_at(s, H::record_count_offset);
    h.deleted_count = decode_u32le_at(s, H::deleted_count_offset);
    h.field_count = decode_u16le_at(s, H::field_count_offset);
    h.picture_count = decode_u16le_at(s, H::picture_count_offset);
    h.array_count = decode_u16le_at(s, H::array_count_offset);
    h.record_length = decode_u16le_at(s, H::record_length_offset);
    h.data_offset = decode_u32le_at(s, H::data_offset_offset);
    h.last_record = decode_u32le_at(s, H::last_record_offset);
    h.first_record = decode_u32le_at(s, H::first_record_offset);
    h.first_free = decode_u32le_at(s, H::first_free_offset);
    h.record_name = load_text(s.subspan(H::record_name_offset, H::name_width));
    h.memo_name = load_text(s.subspan(H::memo_name_offset, H::name_width));
    h.prefix = load_text(s.subspan(H::prefix_offset, H::prefix_width));
    h.record_prefix = load_text(s.subspan(H::record_prefix_offset, H::prefix_width));
    h.memo_length = decode_u16le_at(s, H::memo_length_offset);
    h.memo_width = decode_u16le_at(s, H::memo_width_offset);
    h.busy_mark = decode_u32le_at(s, H::busy_mark_offset);
    h.change_time = decode_u32le_at(s, H::change_time_offset);
    h.change_date = decode_u32le_at(s, H::change_date_offset);
    h.checksum = decode_u16le_at(s, H::checksum_offset);
    return h;
}

// Mirror of decode_data_file_header: both must use the same offset and width for a field. The
// checksum is written as `h` holds it; computing it is left to seal_data_file_header.
std::array<std::uint8_t, H::size> encode_data_file_header(const DataFileHeader& h) {
    std::array<std::uint8_t, H::size> out{};
    encode_u16le_at(out, H::signature_offset, h.signature);
    encode_u16le_at(out, H::attributes_offset, h.attributes);
    out[H::key_count_offset] = h.key_count;
    encode_u32le_at(out, H::record_count_offset, h.record_count);
    encode_u32le_at(out, H::deleted_count_offset, h.deleted_count);
    encode_u16le_at(out, H::field_count_offset, h.field_count);
    encode_u16le_at(out, H::picture_count_offset, h.picture_count);
    encode_u16le_at(out, H::array_count_offset, h.array_count);
    encode_u16le_at(out, H::record_length_offset, h.record_length);
    encode_u32le_at(out, H::data_offset_offset, h.data_offset);
    encode_u32le_at(out, H::last_record_offset, h.last_record);
    encode_u32le_at(out, H::first_record_offset, h.first_record);
    encode_u32le_at(out, H::first_free_offset, h.first_free);
    store_text(std::span(out).subspan(H::record_name_offset, H::name_width), h.record_name);
    store_text(std::span(out).subspan(H::memo_name_offset, H::name_width), h.memo_name);
    store_text(std::span(out).subspan(H::prefix_offset, H::prefix_width), h.prefix);
    store_text(std::span(out).subspan(H::record_prefix_offset, H::prefix_width), h.record_prefix);
    encode_u16le_at(out, H::memo_length_offset, h.memo_length);
    encode_u16le_at(out, H::memo_width_offset, h.memo_width);
    encode_u32le_at(out, H::busy_mark_offset, h.busy_mark);
    encode_u32le_at(out, H::change_time_offset, h.change_time);
    encode_u32le_at(out, H::change_date_offset, h.change_date);
    encode_u16le_at(out, H::checksum_offset, h.checksum);
    return out;
}

std::uint16_t header_checksum(std::span<const std::uint8_t, H::size> plain) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < H::size; ++i) {
        // Skipping bytes 83 and 84 gives the same sum whether the checksum field is still 0, as
        // when sealing, or already filled in, as when checking. The 83 bytes left add up to at
        // most 83 * 255 = 21165, which fits 16 bits.
        if (i == H::checksum_offset || i == H::checksum_offset + 1) continue;
        sum = static_cast<std::uint16_t>(sum + plain[i]);
    }
    return sum;
}

std::uint16_t owner_key(std::string_view owner) {
    while (!owner.empty() && owner.back() == ' ') owner.remove_suffix(1);
    // An owner that is empty, blank or a single character contributes no word and yields the start
    // value itself.
    std::uint16_t key = owner_key_start;
    // Words are taken low byte first: "AB" adds 0x4241, and "ABC" gives the same key because the
    // odd "C" is dropped.
    for (std::size_t i = 0; i + 1 < owner.size(); i += 2) {
        // The casts to unsigned keep a character above 127 from being sign-extended into the other
        // half of the word.
        auto w = static_cast<std::uint16_t>(static_cast<std::uint8_t>(owner[i]) |
                                            (static_cast<std::uint8_t>(owner[i + 1]) << 8));
        key = static_cast<std::uint16_t>(key + w);
    }
    return key;
}

// The low key byte always falls on even positions counted from the start of the span, so
// deciphering must begin at the same byte as enciphering did. A second call with the same key
// restores the bytes.
void cipher(std::span<std::uint8_t> bytes, std::uint16_t key) {
    const auto lo = static_cast<std::uint8_t>(key), hi = static_cast<std::uint8_t>(key >> 8);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        bytes[i] ^= lo;
        bytes[i + 1] ^= hi;
    }
}

void cipher_header(std::span<std::uint8_t, H::size> b, std::uint16_t key) {
    cipher(b.subspan(H::cipher_offset, H::cipher_length), key);
}

// Takes the header by value, so the caller's copy keeps its old checksum. Without owner protection
// the header goes out plain with a checksum of 0, and `key` is not used.
std::array<std::uint8_t, H::size> seal_data_file_header(DataFileHeader h, bool owner_protected,
                                                        std::uint16_t key) {
    h.checksum = 0;
    auto b = encode_data_file_header(h);
    if (owner_protected) {
        // The order matters: the sum is taken over the plain bytes, stored by encoding again, and
        // only then enciphered along with the rest. check_data_file_header undoes these steps in
        // reverse.
        h.checksum = header_checksum(b);
        b = encode_data_file_header(h);
        cipher_header(b, key);
    }
    return b;
}

// Works in place on `b`. When it returns 0 the bytes are plain and ready for
// decode_data_file_header; running the check again on the same bytes would encipher an
// owner-protected header once more.
std::uint16_t check_data_file_header(std::span<std::uint8_t, H::size> b,
                                     std::uint16_t declared_attributes, std::uint16_t key) {
    using runtime::error::invalid_data_file, runtime::error::invalid_record_declaration;
    // The signature and the attributes lie before the enciphered region, so
    // the bytes as stored tell them.
    const DataFileHeader stored = decode_data_file_header(b);
    if (stored.signature != H::signature_value) return invalid_data_file;
    constexpr std::uint16_t cipher_bits = attr::owner_protected | attr::enciphered;
    // Only bits 1 and 2 (mask 0x0006) have to match; a difference in another attribute, such as
    // the memo bit, passes here. This test precedes the deciphering, so a mismatch leaves `b` as
    // it was stored.
    if ((stored.attributes & cipher_bits) != (declared_attributes & cipher_bits))
        return invalid_record_declaration;
    // A declaration with only the enciphered bit skips this branch: its header is stored plain and
    // carries no checksum to compare.
    if (declared_attributes & attr::owner_protected) {
        cipher_header(b, key);
        // The header is decoded a second time because the checksum in `stored` was read while
        // still enciphered. A wrong owner key normally shows up here, as error 36, with `b` left
        // in its wrongly deciphered state.
        if (header_checksum(b) != decode_data_file_header(b).checksum) return invalid_data_file;
    }
    return 0;
}

// The link follows the status byte directly, at offset 1, so it is unaligned and has to be written
// bytewise.
void encode_record_header(const RecordHeader& h, std::span<std::uint8_t, RecordHeader::size> b) {
    b[RecordHeader::status_offset] = h.status;
    encode_u32le_at(b, RecordHeader::link_offset, h.link);
}

// The signature is returned unchecked; comparing it with signature_value is up to the caller.
MemoFileHeader decode_memo_file_header(std::span<const std::uint8_t, MemoFileHeader::size> b) {
    return {decode_u16le_at(b, MemoFileHeader::signature_offset),
            decode_u32le_at(b, MemoFileHeader::writer_offset)};
}

void encode_memo_file_header(const MemoFileHeader& h,
                             std::span<std::uint8_t, MemoFileHeader::size> b) {
    encode_u16le_at(b, MemoFileHeader::signature_offset, h.signature);
    encode_u32le_at(b, MemoFileHeader::writer_offset, h.writer);
}

MemoBlock decode_memo_block(std::span<const std::uint8_t, MemoBlock::size> b) {
    MemoBlock m;
    m.link = decode_u32le_at(b, MemoBlock::link_offset);
    // All 252 text bytes are copied, zeros included. Turning trailing zeros into blanks is a
    // separate step, blank_trailing_zeros.
    std::copy_n(b.begin() + MemoBlock::text_offset, MemoBlock::text_length, m.text.begin());
    return m;
}

void encode_memo_block(const MemoBlock& m, std::span<std::uint8_t, MemoBlock::size> b) {
    encode_u32le_at(b, MemoBlock::link_offset, m.link);
    std::copy(m.text.begin(), m.text.end(), b.begin() + MemoBlock::text_offset);
}

void blank_trailing_zeros(std::span<std::uint8_t> text) {
    // Walks back from the end and stops at the first non-zero byte: 'a', 0, 'b', 0, 0 becomes 'a',
    // 0, 'b', ' ', ' '. Text made up of zeros turns entirely blank, and an empty span is left
    // alone.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == 0; --i) text[i - 1] = ' ';
}

using K = KeyFileHeader;

// The kept and unread fields are carried along so that decoding a header and encoding it again
// reproduces all 35 bytes, even those this code gives no meaning to.
KeyFileHeader decode_key_file_header(std::span<const std::uint8_t, K::size> b) {
    KeyFileHeader h;
    h.root = decode_u32le_at(b, K::root_offset);
    h.entry_count = decode_u32le_at(b, K::entry_count_offset);
    h.node_count = decode_u32le_at(b, K::node_count_offset);
    h.last_leaf = decode_u32le_at(b, K::last_leaf_offset);
    h.kept1 = decode_u32le_at(b, K::kept1_offset);
    h.kept2 = decode_u32le_at(b, K::kept2_offset);
    h.unread = decode_u32le_at(b, K::unread_offset);
    h.flags = b[K::flags_offset];
    h.kept3 = b[K::kept3_offset];
    h.component_count = b[K::component_count_offset];
    h.entry_size = decode_u16le_at(b, K::entry_size_offset);
    h.level_count = decode_u16le_at(b, K::level_count_offset);
    return h;
}

// Writes whatever `h` holds, so a header changed after reading should start from the decoded one;
// a fresh KeyFileHeader would reset the kept fields to 0.
void encode_key_file_header(const KeyFileHeader& h, std::span<std::uint8_t, K::size> b) {
    encode_u32le_at(b, K::root_offset, h.root);
    encode_u32le_at(b, K::entry_count_offset, h.entry_count);
    encode_u32le_at(b, K::node_count_offset, h.node_count);
    encode_u32le_at(b, K::last_leaf_offset, h.last_leaf);
    encode_u32le_at(b, K::kept1_offset, h.kept1);
    encode_u32le_at(b, K::kept2_offset, h.kept2);
    encode_u32le_at(b, K::unread_offset, h.unread);
    b[K::flags_offset] = h.flags;
    b[K::kept3_offset] = h.kept3;
    b[K::component_count_offset] = h.component_count;
    encode_u16le_at(b, K::entry_size_offset, h.entry_size);
    encode_u16le_at(b, K::level_count_offset, h.level_count);
}

void encode_key_entry(const KeyEntry& e, std::span<std::uint8_t> b) {
    encode_u32le_at(b, KeyEntry::number_offset, e.number);
    auto value = b.subspan(KeyEntry::value_offset);
    // A value longer than the entry is cut without notice, a shorter one is filled with zeros. The
    // span's length alone decides how many bytes are written, so a reused buffer keeps no old
    // bytes.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = i < e.value.size() ? e.value[i] : 0;
}

// The key length comes from the span: everything after the 4-byte number is value, including zeros
// that encode_key_entry added as padding. The span must hold at least those 4 bytes.
KeyEntry decode_key_entry(std::span<const std::uint8_t> b) {
    KeyEntry e;
    e.number = decode_u32le_at(b, KeyEntry::number_offset);
    const auto value = b.subspan(KeyEntry::value_offset);
    e.value.assign(value.begin(), value.end());
    return e;
}

KeyNode decode_key_node(std::span<const std::uint8_t, KeyNode::size> b, std::size_t key_length) {
    KeyNode n;
    n.next = decode_u32le_at(b, KeyNode::next_offset);
    n.previous = decode_u32le_at(b, KeyNode::previous_offset);
    // The stored count is one byte and may claim more entries than a node holds; the limit keeps
    // the entry spans inside the 512 bytes. For a key length of 10 that limit is (512 - 13) / 14 =
    // 35.
    const std::size_t count =
        std::min<std::size_t>(b[KeyNode::count_offset], KeyNode::capacity(key_length));
    for (std::size_t i = 0; i < count; ++i)
        n.entries.push_back(decode_key_entry(KeyNode::entry(b, i, key_length)));
    return n;
}

bool encode_key_node(const KeyNode& n, std::size_t key_length,
                     std::span<std::uint8_t, KeyNode::size> out) {
    // Tested before anything is written, so on false `out` still has its former content. Even for
    // key length 0 the capacity is 499 / 4 = 124, so an accepted count fits its single byte.
    if (n.entries.size() > KeyNode::capacity(key_length)) return false;
    // Clears the space behind the last entry and the four bytes at unread_offset, which
    // decode_key_node does not carry over. It has to come before the fields are written.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    out[KeyNode::count_offset] = static_cast<std::uint8_t>(n.entries.size());
    encode_u32le_at(out, KeyNode::next_offset, n.next);
    encode_u32le_at(out, KeyNode::previous_offset, n.previous);
    for (std::size_t i = 0; i < n.entries.size(); ++i)
        encode_key_entry(n.entries[i], KeyNode::entry(out, i, key_length));
    return true;
}

}  // namespace datafile
