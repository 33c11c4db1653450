// Encode and decode of the data, memo and key file layouts.
#include "datafile/formats.h"

#include <algorithm>

#include "datafile/bytes.h"
#include "datafile/declaration.h"
#include "runtime/messages.h"

namespace datafile {

using H = DataFileHeader;

DataFileHeader decode_data_file_header(std::span<const std::uint8_t, H::size> s) {
    const std::uint8_t* b = s.data();
    DataFileHeader h;
    h.signature = load_u16le(b + H::signature_offset);
    h.attributes = load_u16le(b + H::attributes_offset);
    h.key_count = b[H::key_count_offset];
    h.record_count = load_u32le(b + H::record_count_offset);
    h.deleted_count = load_u32le(b + H::deleted_count_offset);
    h.field_count = load_u16le(b + H::field_count_offset);
    h.picture_count = load_u16le(b + H::picture_count_offset);
    h.array_count = load_u16le(b + H::array_count_offset);
    h.record_length = load_u16le(b + H::record_length_offset);
    h.data_offset = load_u32le(b + H::data_offset_offset);
    h.last_record = load_u32le(b + H::last_record_offset);
    h.first_record = load_u32le(b + H::first_record_offset);
    h.first_free = load_u32le(b + H::first_free_offset);
    h.record_name = load_text(b + H::record_name_offset, H::name_width);
    h.memo_name = load_text(b + H::memo_name_offset, H::name_width);
    h.prefix = load_text(b + H::prefix_offset, H::prefix_width);
    h.record_prefix = load_text(b + H::record_prefix_offset, H::prefix_width);
    h.memo_length = load_u16le(b + H::memo_length_offset);
    h.memo_width = load_u16le(b + H::memo_width_offset);
    h.busy_mark = load_u32le(b + H::busy_mark_offset);
    h.change_time = load_u32le(b + H::change_time_offset);
    h.change_date = load_u32le(b + H::change_date_offset);
    h.checksum = load_u16le(b + H::checksum_offset);
    return h;
}

std::array<std::uint8_t, H::size> encode_data_file_header(const DataFileHeader& h) {
    std::array<std::uint8_t, H::size> out{};
    std::uint8_t* b = out.data();
    store_u16le(b + H::signature_offset, h.signature);
    store_u16le(b + H::attributes_offset, h.attributes);
    b[H::key_count_offset] = h.key_count;
    store_u32le(b + H::record_count_offset, h.record_count);
    store_u32le(b + H::deleted_count_offset, h.deleted_count);
    store_u16le(b + H::field_count_offset, h.field_count);
    store_u16le(b + H::picture_count_offset, h.picture_count);
    store_u16le(b + H::array_count_offset, h.array_count);
    store_u16le(b + H::record_length_offset, h.record_length);
    store_u32le(b + H::data_offset_offset, h.data_offset);
    store_u32le(b + H::last_record_offset, h.last_record);
    store_u32le(b + H::first_record_offset, h.first_record);
    store_u32le(b + H::first_free_offset, h.first_free);
    store_text(b + H::record_name_offset, H::name_width, h.record_name);
    store_text(b + H::memo_name_offset, H::name_width, h.memo_name);
    store_text(b + H::prefix_offset, H::prefix_width, h.prefix);
    store_text(b + H::record_prefix_offset, H::prefix_width, h.record_prefix);
    store_u16le(b + H::memo_length_offset, h.memo_length);
    store_u16le(b + H::memo_width_offset, h.memo_width);
    store_u32le(b + H::busy_mark_offset, h.busy_mark);
    store_u32le(b + H::change_time_offset, h.change_time);
    store_u32le(b + H::change_date_offset, h.change_date);
    store_u16le(b + H::checksum_offset, h.checksum);
    return out;
}

std::uint16_t header_checksum(std::span<const std::uint8_t, H::size> plain) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < H::size; ++i) {
        if (i == H::checksum_offset || i == H::checksum_offset + 1) continue;
        sum = static_cast<std::uint16_t>(sum + plain[i]);
    }
    return sum;
}

std::uint16_t owner_key(std::string_view owner) {
    while (!owner.empty() && owner.back() == ' ') owner.remove_suffix(1);
    std::uint16_t key = owner_key_start;
    for (std::size_t i = 0; i + 1 < owner.size(); i += 2) {
        auto w = static_cast<std::uint16_t>(static_cast<std::uint8_t>(owner[i]) |
                                            (static_cast<std::uint8_t>(owner[i + 1]) << 8));
        key = static_cast<std::uint16_t>(key + w);
    }
    return key;
}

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

std::array<std::uint8_t, H::size> seal_data_file_header(DataFileHeader h, bool owner_protected, std::uint16_t key) {
    h.checksum = 0;
    auto b = encode_data_file_header(h);
    if (owner_protected) {
        store_u16le(b.data() + H::checksum_offset, header_checksum(b));
        cipher_header(b, key);
    }
    return b;
}

std::uint16_t check_data_file_header(std::span<std::uint8_t, H::size> b,
                                     std::uint16_t declared_attributes, std::uint16_t key) {
    using runtime::error::invalid_data_file, runtime::error::invalid_record_declaration;
    if (load_u16le(b.data()) != H::signature_value) return invalid_data_file;
    constexpr std::uint16_t cipher_bits = attr::owner_protected | attr::enciphered;
    if ((load_u16le(b.data() + H::attributes_offset) & cipher_bits) !=
        (declared_attributes & cipher_bits))
        return invalid_record_declaration;
    if (declared_attributes & attr::owner_protected) {
        cipher_header(b, key);
        if (header_checksum(b) != load_u16le(b.data() + H::checksum_offset))
            return invalid_data_file;
    }
    return 0;
}

RecordHeader decode_record_header(const std::uint8_t* p) {
    return {p[RecordHeader::status_offset], load_u32le(p + RecordHeader::link_offset)};
}

void encode_record_header(const RecordHeader& h, std::uint8_t* p) {
    p[RecordHeader::status_offset] = h.status;
    store_u32le(p + RecordHeader::link_offset, h.link);
}

MemoFileHeader decode_memo_file_header(const std::uint8_t* p) {
    return {load_u16le(p + MemoFileHeader::signature_offset), load_u32le(p + MemoFileHeader::writer_offset)};
}

void encode_memo_file_header(const MemoFileHeader& h, std::uint8_t* p) {
    store_u16le(p + MemoFileHeader::signature_offset, h.signature);
    store_u32le(p + MemoFileHeader::writer_offset, h.writer);
}

void blank_trailing_zeros(std::span<std::uint8_t> text) {
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == 0; --i) text[i - 1] = ' ';
}

using K = KeyFileHeader;

KeyFileHeader decode_key_file_header(const std::uint8_t* p) {
    KeyFileHeader h;
    h.root = load_u32le(p + K::root_offset);
    h.entry_count = load_u32le(p + K::entry_count_offset);
    h.node_count = load_u32le(p + K::node_count_offset);
    h.last_leaf = load_u32le(p + K::last_leaf_offset);
    h.kept1 = load_u32le(p + K::kept1_offset);
    h.kept2 = load_u32le(p + K::kept2_offset);
    h.unread = load_u32le(p + K::unread_offset);
    h.flags = p[K::flags_offset];
    h.kept3 = p[K::kept3_offset];
    h.component_count = p[K::component_count_offset];
    h.entry_size = load_u16le(p + K::entry_size_offset);
    h.level_count = load_u16le(p + K::level_count_offset);
    return h;
}

void encode_key_file_header(const KeyFileHeader& h, std::uint8_t* p) {
    store_u32le(p + K::root_offset, h.root);
    store_u32le(p + K::entry_count_offset, h.entry_count);
    store_u32le(p + K::node_count_offset, h.node_count);
    store_u32le(p + K::last_leaf_offset, h.last_leaf);
    store_u32le(p + K::kept1_offset, h.kept1);
    store_u32le(p + K::kept2_offset, h.kept2);
    store_u32le(p + K::unread_offset, h.unread);
    p[K::flags_offset] = h.flags;
    p[K::kept3_offset] = h.kept3;
    p[K::component_count_offset] = h.component_count;
    store_u16le(p + K::entry_size_offset, h.entry_size);
    store_u16le(p + K::level_count_offset, h.level_count);
}

void encode_key_entry(const KeyEntry& e, std::size_t key_length, std::uint8_t* p) {
    store_u32le(p + KeyEntry::number_offset, e.number);
    for (std::size_t i = 0; i < key_length; ++i) p[KeyEntry::value_offset + i] = i < e.value.size() ? e.value[i] : 0;
}

KeyEntry decode_key_entry(const std::uint8_t* p, std::size_t key_length) {
    KeyEntry e;
    e.number = load_u32le(p + KeyEntry::number_offset);
    e.value.assign(p + KeyEntry::value_offset, p + KeyEntry::value_offset + key_length);
    return e;
}

KeyNode decode_key_node(std::span<const std::uint8_t, KeyNode::size> b, std::size_t key_length) {
    KeyNode n;
    n.next = load_u32le(b.data() + KeyNode::next_offset);
    n.previous = load_u32le(b.data() + KeyNode::previous_offset);
    const std::size_t count = std::min<std::size_t>(b[KeyNode::count_offset], KeyNode::capacity(key_length));
    for (std::size_t i = 0; i < count; ++i)
        n.entries.push_back(decode_key_entry(b.data() + KeyNode::entries_offset + i * (key_length + 4), key_length));
    return n;
}

bool encode_key_node(const KeyNode& n, std::size_t key_length, std::span<std::uint8_t, KeyNode::size> out) {
    if (n.entries.size() > KeyNode::capacity(key_length) || n.entries.size() > 255) return false;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    out[KeyNode::count_offset] = static_cast<std::uint8_t>(n.entries.size());
    store_u32le(out.data() + KeyNode::next_offset, n.next);
    store_u32le(out.data() + KeyNode::previous_offset, n.previous);
    for (std::size_t i = 0; i < n.entries.size(); ++i)
        encode_key_entry(n.entries[i], key_length, out.data() + KeyNode::entries_offset + i * (key_length + 4));
    return true;
}

}  // namespace datafile
