// On-disk layouts of the data file header, record header, memo file and
// block, key file header, key node and key entry; owner key and
// encipherment. docs/formats.md describes every layout byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/little_endian.h"

namespace datafile {

struct DataFileHeader {
    static constexpr std::size_t size = 85;
    static constexpr std::uint16_t signature_value = 13123;
    static constexpr std::size_t signature_offset = 0;
    static constexpr std::size_t attributes_offset = 2;
    static constexpr std::size_t key_count_offset = 4;
    static constexpr std::size_t record_count_offset = 5;
    static constexpr std::size_t deleted_count_offset = 9;
    static constexpr std::size_t field_count_offset = 13;
    static constexpr std::size_t picture_count_offset = 15;
    static constexpr std::size_t array_count_offset = 17;
    static constexpr std::size_t record_length_offset = 19;
    static constexpr std::size_t data_offset_offset = 21;
    static constexpr std::size_t last_record_offset = 25;
    static constexpr std::size_t first_record_offset = 29;
    static constexpr std::size_t first_free_offset = 33;
    static constexpr std::size_t record_name_offset = 37, name_width = 12;
    static constexpr std::size_t memo_name_offset = 49;
    static constexpr std::size_t prefix_offset = 61, prefix_width = 3;
    static constexpr std::size_t record_prefix_offset = 64;
    static constexpr std::size_t memo_length_offset = 67;
    static constexpr std::size_t memo_width_offset = 69;
    static constexpr std::size_t busy_mark_offset = 71;
    static constexpr std::size_t change_time_offset = 75;
    static constexpr std::size_t change_date_offset = 79;
    static constexpr std::size_t checksum_offset = 83;
    // The owner-protected region: 81 bytes from offset 4, of which 40 words
    // are enciphered, so byte 84 stays plain.
    static constexpr std::size_t cipher_offset = 4, cipher_length = 81;

    std::uint16_t signature = signature_value;
    std::uint16_t attributes = 0;
    std::uint8_t key_count = 0;
    std::uint32_t record_count = 0;
    std::uint32_t deleted_count = 0;
    std::uint16_t field_count = 0;
    std::uint16_t picture_count = 0;
    std::uint16_t array_count = 0;
    std::uint16_t record_length = 0;
    std::uint32_t data_offset = 0;
    std::uint32_t last_record = 0;
    std::uint32_t first_record = 0;
    std::uint32_t first_free = 0;
    std::string record_name;    // 12 bytes as stored
    std::string memo_name;      // 12
    std::string prefix;         // 3
    std::string record_prefix;  // 3
    std::uint16_t memo_length = 0;
    std::uint16_t memo_width = 0;
    std::uint32_t busy_mark = 0;
    std::uint32_t change_time = 0;
    std::uint32_t change_date = 0;
    std::uint16_t checksum = 0;
};

// Plain bytes <-> fields; no cipher, no checksum work.
DataFileHeader decode_data_file_header(std::span<const std::uint8_t, DataFileHeader::size> b);
std::array<std::uint8_t, DataFileHeader::size> encode_data_file_header(const DataFileHeader& h);

// The 16-bit sum, wrapping, of the 85 plain header bytes with the checksum field as 0.
std::uint16_t header_checksum(std::span<const std::uint8_t, DataFileHeader::size> plain);

// The owner key: the words of the owner text (trailing blanks removed, an
// odd last byte ignored) added to `owner_key_start`, wrapping. The start
// value is this system's own choice and must be shared by every program
// that writes or reads such files.
constexpr std::uint16_t owner_key_start = 0x5A3C;
std::uint16_t owner_key(std::string_view owner);

// Enciphering and deciphering are one step: every whole 16-bit word is
// combined with the key by exclusive or; an odd last byte stays plain.
void cipher(std::span<std::uint8_t> bytes, std::uint16_t key);
// Header bytes 4..83 (40 words; byte 84 stays plain).
void cipher_header(std::span<std::uint8_t, DataFileHeader::size> b, std::uint16_t key);

// The header ready to be written: checksum redone on the plain bytes and
// the owner-protected region enciphered when `owner_protected`.
std::array<std::uint8_t, DataFileHeader::size> seal_data_file_header(DataFileHeader h,
                                                                     bool owner_protected,
                                                                     std::uint16_t key);

// The header check of every header read, on the 85 bytes as stored: the
// signature, attribute bits 1 and 2 against `declared_attributes` and, for
// an owner-protected declaration, the checksum after deciphering with `key`
// (`b` is left plain). 0, 36 (not a valid data file) or 47 (bits 1 or 2 differ).
std::uint16_t check_data_file_header(std::span<std::uint8_t, DataFileHeader::size> b,
                                     std::uint16_t declared_attributes, std::uint16_t key);

struct RecordHeader {
    static constexpr std::size_t size = 5;
    static constexpr std::size_t status_offset = 0;
    static constexpr std::size_t link_offset = 1;
    static constexpr std::uint8_t status_new = 1u << 0;
    static constexpr std::uint8_t status_revised = 1u << 2;
    static constexpr std::uint8_t status_deleted = 1u << 4;
    static constexpr std::uint8_t status_held = 1u << 6;

    std::uint8_t status = 0;
    std::uint32_t link = 0;

    bool deleted() const { return (status & status_deleted) != 0; }
};
// Inline: a scan decodes one for every slot it passes.
inline RecordHeader decode_record_header(std::span<const std::uint8_t, RecordHeader::size> b) {
    return {b[RecordHeader::status_offset],
            platform::decode_u32le_at(b, RecordHeader::link_offset)};
}
void encode_record_header(const RecordHeader& h, std::span<std::uint8_t, RecordHeader::size> b);

struct MemoFileHeader {
    static constexpr std::size_t size = 6;
    static constexpr std::uint16_t signature_value = 13133;
    static constexpr std::size_t signature_offset = 0;
    static constexpr std::size_t writer_offset = 2;  // kept by writers; not read here

    std::uint16_t signature = signature_value;
    std::uint32_t writer = 0;
};
MemoFileHeader decode_memo_file_header(std::span<const std::uint8_t, MemoFileHeader::size> b);
void encode_memo_file_header(const MemoFileHeader& h,
                             std::span<std::uint8_t, MemoFileHeader::size> b);

struct MemoBlock {
    static constexpr std::size_t size = 256;
    static constexpr std::size_t link_offset = 0;
    static constexpr std::size_t text_offset = 4, text_length = 252;

    std::uint32_t link = 0;  // the memo's next block, 0 at its last
    std::array<std::uint8_t, text_length> text{};

    // Byte offset of block b (from 1) in the memo file, in 64 bits.
    static std::uint64_t position(std::uint32_t b) {
        return MemoFileHeader::size + (static_cast<std::uint64_t>(b) - 1) * size;
    }
};
MemoBlock decode_memo_block(std::span<const std::uint8_t, MemoBlock::size> b);
void encode_memo_block(const MemoBlock& m, std::span<std::uint8_t, MemoBlock::size> b);
// Trailing zero bytes of a block's text count as blanks; zeros before the
// last non-zero byte stay as they are.
void blank_trailing_zeros(std::span<std::uint8_t> text);

struct KeyFileHeader {
    static constexpr std::size_t size = 35;
    static constexpr std::size_t root_offset = 0;
    static constexpr std::size_t entry_count_offset = 4;
    static constexpr std::size_t node_count_offset = 8;
    static constexpr std::size_t last_leaf_offset = 12;
    static constexpr std::size_t kept1_offset = 16;
    static constexpr std::size_t kept2_offset = 20;
    static constexpr std::size_t unread_offset = 24;
    static constexpr std::size_t flags_offset = 28;
    static constexpr std::size_t kept3_offset = 29;
    static constexpr std::size_t component_count_offset = 30;
    static constexpr std::size_t entry_size_offset = 31;
    static constexpr std::size_t level_count_offset = 33;

    std::uint32_t root = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t node_count = 0;
    std::uint32_t last_leaf = 0;
    std::uint32_t kept1 = 0;
    std::uint32_t kept2 = 0;
    std::uint32_t unread = 0;
    std::uint8_t flags = 0;
    std::uint8_t kept3 = 0;
    std::uint8_t component_count = 0;
    std::uint16_t entry_size = 0;
    std::uint16_t level_count = 0;
};
KeyFileHeader decode_key_file_header(std::span<const std::uint8_t, KeyFileHeader::size> b);
void encode_key_file_header(const KeyFileHeader& h, std::span<std::uint8_t, KeyFileHeader::size> b);

constexpr std::size_t key_block_size = 512;

struct KeyEntry {
    static constexpr std::size_t number_offset = 0;
    static constexpr std::size_t value_offset = 4;

    std::uint32_t number = 0;  // record number on the leaves, child node above them
    std::vector<std::uint8_t> value;
};

struct KeyNode {
    static constexpr std::size_t size = key_block_size;
    static constexpr std::size_t count_offset = 0;
    static constexpr std::size_t next_offset = 1;
    static constexpr std::size_t previous_offset = 5;
    static constexpr std::size_t unread_offset = 9;
    static constexpr std::size_t entries_offset = 13;

    std::uint32_t next = 0;
    std::uint32_t previous = 0;
    std::vector<KeyEntry> entries;

    // Entries of `key_length` bytes that fit in one node.
    static std::size_t capacity(std::size_t key_length) {
        return (size - entries_offset) / (key_length + 4);
    }
    // The bytes of entry i (from 0) of a node holding entries of `key_length` bytes.
    template <typename Byte>
    static std::span<Byte> entry(std::span<Byte, size> node, std::size_t i,
                                 std::size_t key_length) {
        return node.subspan(entries_offset + i * (key_length + 4), key_length + 4);
    }
};
// Entries beyond the node's end are not decoded; the count is cut to what fits.
KeyNode decode_key_node(std::span<const std::uint8_t, KeyNode::size> b, std::size_t key_length);
// false when the entries do not fit.
bool encode_key_node(const KeyNode& n, std::size_t key_length,
                     std::span<std::uint8_t, KeyNode::size> out);
// An entry's bytes: the 4-byte number, then key length bytes of value (a
// shorter value is padded with zero bytes).
void encode_key_entry(const KeyEntry& e, std::span<std::uint8_t> b);
KeyEntry decode_key_entry(std::span<const std::uint8_t> b);

}  // namespace datafile
