// Declarations of data files: the built-in data dictionary of a file (fields,
// keys, pictures) in the same shape as the descriptions a data file stores
// behind its header, and the DBASE and SYSTEM declarations of the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace datafile {

// Field type codes as stored in field and key component descriptions.
namespace field_type {
constexpr std::uint8_t LONG = 1;
constexpr std::uint8_t REAL = 2;
constexpr std::uint8_t STRING = 3;
constexpr std::uint8_t PICTURE_STRING = 4;
constexpr std::uint8_t BYTE = 5;
constexpr std::uint8_t SHORT = 6;
constexpr std::uint8_t GROUP = 7;
constexpr std::uint8_t DECIMAL = 8;
}  // namespace field_type

// File attribute bits (header offset 2 and the declaration's attributes).
namespace attr {
constexpr std::uint16_t locked = 1u << 0;
constexpr std::uint16_t owner_protected = 1u << 1;
constexpr std::uint16_t enciphered = 1u << 2;
constexpr std::uint16_t memo = 1u << 3;
constexpr std::uint16_t refused = 1u << 4;
constexpr std::uint16_t reuse_deleted = 1u << 5;
constexpr std::uint16_t declared = 1u << 7;
}  // namespace attr

// Key flag bits of KeyDescription and the key file header.
namespace key_flag {
constexpr std::uint8_t bit4 = 1u << 4;
constexpr std::uint8_t upper_case = 1u << 5;
constexpr std::uint8_t bit6 = 1u << 6;
// The bits that declaration, data file and key file must agree on.
constexpr std::uint8_t compared = bit4 | upper_case | bit6;
}  // namespace key_flag

struct FieldDescription {
    static constexpr std::size_t size = 27;
    static constexpr std::size_t type_offset = 0;
    static constexpr std::size_t name_offset = 1, name_width = 16;
    static constexpr std::size_t offset_offset = 17;
    static constexpr std::size_t length_offset = 19;
    static constexpr std::size_t spare_offset = 21;
    static constexpr std::size_t picture_offset = 25;

    std::uint8_t type = field_type::STRING;
    std::string name;  // with prefix and colon, e.g. "DBA:NAME"
    std::uint16_t offset = 0;
    std::uint16_t length = 0;
    std::uint32_t spare = 0;
    std::uint16_t picture = 0;  // 1-based, 0 = none
};

struct KeyComponent {
    static constexpr std::size_t size = 6;
    static constexpr std::size_t type_offset = 0;
    static constexpr std::size_t field_offset = 1;
    static constexpr std::size_t offset_offset = 3;
    static constexpr std::size_t length_offset = 5;

    std::uint8_t type = field_type::STRING;
    std::uint16_t field = 0;   // 1-based field number
    std::uint16_t offset = 0;  // within the record data
    std::uint8_t length = 0;
};

struct KeyDescription {
    static constexpr std::size_t size = 19;  // before the components
    static constexpr std::size_t count_offset = 0;
    static constexpr std::size_t name_offset = 1, name_width = 16;
    static constexpr std::size_t flags_offset = 17;
    static constexpr std::size_t length_offset = 18;

    std::string name;
    std::uint8_t flags = 0;
    std::uint8_t length = 0;
    bool is_index = false;  // indexes are not stored differently; the declaration says which
    std::vector<KeyComponent> components;

    std::size_t stored_size() const { return size + components.size() * KeyComponent::size; }
};

struct PictureDescription {
    std::string text;
    std::size_t stored_size() const { return 2 + text.size(); }
};

struct DataFileDeclaration {
    std::string file_name;  // as OPEN turns it into a path
    std::uint16_t attributes = 0;
    std::string record_name;    // 12 bytes blank padded when stored
    std::string memo_name;      // 12
    std::string prefix;         // 3
    std::string record_prefix;  // 3
    std::uint16_t record_length = 0;
    std::uint16_t data_length = 0;
    std::uint16_t memo_length = 0;  // with attribute bit 3
    std::uint16_t memo_width = 0;
    std::uint16_t array_count = 0;
    // Owner text of an owner-protected or enciphered file; empty otherwise.
    std::string owner;
    std::vector<FieldDescription> fields;
    std::vector<KeyDescription> keys;
    std::vector<PictureDescription> pictures;

    bool has_memo() const { return (attributes & attr::memo) != 0; }
    std::size_t descriptor_area_length() const;
    const FieldDescription* field(std::string_view name) const;
    int key_number(std::string_view name) const;  // 1-based, 0 when absent
};

// One description, as its bytes are stored.
void encode_field_description(const FieldDescription& f,
                              std::span<std::uint8_t, FieldDescription::size> b);
FieldDescription decode_field_description(std::span<const std::uint8_t, FieldDescription::size> b);
// The 19 bytes of a key description (without the components).
void encode_key_description_head(const KeyDescription& k,
                                 std::span<std::uint8_t, KeyDescription::size> b);
KeyDescription decode_key_description_head(std::span<const std::uint8_t, KeyDescription::size> b);
void encode_key_component(const KeyComponent& c, std::span<std::uint8_t, KeyComponent::size> b);
KeyComponent decode_key_component(std::span<const std::uint8_t, KeyComponent::size> b);

// The descriptor area as stored behind the header: fields, keys with their
// components, pictures (key descriptions plain; callers encipher).
std::vector<std::uint8_t> encode_descriptor_area(const DataFileDeclaration& d);

// The built-in declarations of the list.
const DataFileDeclaration& dbase_declaration();
const DataFileDeclaration& system_declaration();

// The pattern picture of DBA:PHN and DBA:FAX.
constexpr std::string_view phone_picture = "P### ###-####P";

}  // namespace datafile
