// The descriptor encodings and the list's two built-in declarations.
#include "datafile/declaration.h"

#include "datafile/bytes.h"
#include "platform/little_endian.h"

namespace datafile {

using platform::decode_u16le_at, platform::decode_u32le_at, platform::encode_u16le_at,
    platform::encode_u32le_at;

// Fields take a fixed size each, while keys and pictures vary with their components and text, so
// those are asked for their own sizes. encode_descriptor_area allocates exactly this many bytes
// and cuts its slices from them, so the sum must agree with what it writes.
std::size_t DataFileDeclaration::descriptor_area_length() const {
    std::size_t n = fields.size() * FieldDescription::size;
    for (const auto& k : keys) n += k.stored_size();
    for (const auto& p : pictures) n += p.stored_size();
    return n;
}

// Compares whole names exactly, prefix and case included, and returns the first match or null. The
// pointer refers into the fields vector, so it lasts only as long as that vector is left
// unchanged.
const FieldDescription* DataFileDeclaration::field(std::string_view name) const {
    for (const auto& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// Numbers start at 1 so that 0 can mean that no key has this name: a match at index 2 returns 3.
int DataFileDeclaration::key_number(std::string_view name) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].name == name) return static_cast<int>(i + 1);
    return 0;
}

// Each member goes to its own named offset, so the order of the statements does not matter.
// decode_field_description reads the same offsets, and a layout change has to reach both.
void encode_field_description(const FieldDescription& f,
                              std::span<std::uint8_t, FieldDescription::size> b) {
    b[FieldDescription::type_offset] = f.type;
    store_text(b.subspan(FieldDescription::name_offset, FieldDescription::name_width), f.name);
    encode_u16le_at(b, FieldDescription::offset_offset, f.offset);
    encode_u16le_at(b, FieldDescription::length_offset, f.length);
    encode_u32le_at(b, FieldDescription::spare_offset, f.spare);
    encode_u16le_at(b, FieldDescription::picture_offset, f.picture);
}

FieldDescription decode_field_description(std::span<const std::uint8_t, FieldDescription::size> b) {
    FieldDescription f;
    f.type = b[FieldDescription::type_offset];
    // Trailing blanks are dropped because field() compares names exactly, and a blank-padded name
    // would never match. A name of blanks only becomes empty.
    f.name = load_text(b.subspan(FieldDescription::name_offset, FieldDescription::name_width));
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    f.offset = decode_u16le_at(b, FieldDescription::offset_offset);
    f.length = decode_u16le_at(b, FieldDescription::length_offset);
    f.spare = decode_u32le_at(b, FieldDescription::spare_offset);
    f.picture = decode_u16le_at(b, FieldDescription::picture_offset);
    return f;
}

// Writes only the fixed part of a key. The components follow it in the stored area and are written
// separately by encode_descriptor_area.
void encode_key_description_head(const KeyDescription& k,
                                 std::span<std::uint8_t, KeyDescription::size> b) {
    // The count is stored in one byte, so a key must not have more than 255 components.
    b[KeyDescription::count_offset] = static_cast<std::uint8_t>(k.components.size());
    store_text(b.subspan(KeyDescription::name_offset, KeyDescription::name_width), k.name);
    b[KeyDescription::flags_offset] = k.flags;
    b[KeyDescription::length_offset] = k.length;
}

KeyDescription decode_key_description_head(std::span<const std::uint8_t, KeyDescription::size> b) {
    KeyDescription k;
    // Only the count is known here, so this makes that many default components. The caller has to
    // fill them by decoding the entries that follow the head.
    k.components.resize(b[KeyDescription::count_offset]);
    k.name = load_text(b.subspan(KeyDescription::name_offset, KeyDescription::name_width));
    while (!k.name.empty() && k.name.back() == ' ') k.name.pop_back();
    k.flags = b[KeyDescription::flags_offset];
    k.length = b[KeyDescription::length_offset];
    return k;
}

void encode_key_component(const KeyComponent& c, std::span<std::uint8_t, KeyComponent::size> b) {
    b[KeyComponent::type_offset] = c.type;
    encode_u16le_at(b, KeyComponent::field_offset, c.field);
    encode_u16le_at(b, KeyComponent::offset_offset, c.offset);
    b[KeyComponent::length_offset] = c.length;
}

KeyComponent decode_key_component(std::span<const std::uint8_t, KeyComponent::size> b) {
    KeyComponent c;
    c.type = b[KeyComponent::type_offset];
    c.field = decode_u16le_at(b, KeyComponent::field_offset);
    c.offset = decode_u16le_at(b, KeyComponent::offset_offset);
    c.length = b[KeyComponent::length_offset];
    return c;
}

// Lays out all fields, then each key head directly followed by its components, then the pictures.
// After each item `rest` is cut down to the bytes not yet written, so every encoder starts where
// the last one ended.
std::vector<std::uint8_t> encode_descriptor_area(const DataFileDeclaration& d) {
    std::vector<std::uint8_t> out(d.descriptor_area_length());
    std::span<std::uint8_t> rest(out);
    for (const auto& f : d.fields) {
        encode_field_description(f, rest.first<FieldDescription::size>());
        rest = rest.subspan(FieldDescription::size);
    }
    for (const auto& k : d.keys) {
        encode_key_description_head(k, rest.first<KeyDescription::size>());
        rest = rest.subspan(KeyDescription::size);
        for (const auto& c : k.components) {
            encode_key_component(c, rest.first<KeyComponent::size>());
            rest = rest.subspan(KeyComponent::size);
        }
    }
    for (const auto& pic : d.pictures) {
        // The text is preceded by its length in two bytes, which limits a picture to 65535 bytes.
        // The text itself therefore starts at offset 2.
        encode_u16le_at(rest, 0, static_cast<std::uint16_t>(pic.text.size()));
        store_text(rest.subspan(2, pic.text.size()), pic.text);
        rest = rest.subspan(pic.stored_size());
    }
    return out;
}

namespace {

FieldDescription field(std::uint8_t type, const char* name, std::uint16_t offset,
                       std::uint16_t length, std::uint16_t picture = 0) {
    FieldDescription f;
    f.type = type;
    f.name = name;
    f.offset = offset;
    f.length = length;
    f.picture = picture;
    return f;
}

// Builds a key with a single component covering the whole field, so the key and its component have
// the same length. That length is narrowed to one byte, so the field must not be longer than 255
// bytes. field_no is the field's number counted from 1.
KeyDescription key(const char* name, std::uint8_t flags, const FieldDescription& f,
                   std::uint16_t field_no) {
    KeyDescription k;
    k.name = name;
    k.flags = flags;
    k.length = static_cast<std::uint8_t>(f.length);
    k.components.push_back({f.type, field_no, f.offset, static_cast<std::uint8_t>(f.length)});
    return k;
}

DataFileDeclaration make_dbase() {
    using namespace field_type;
    DataFileDeclaration d;
    d.file_name = "DBASE.DAT";
    d.attributes = 168;
    d.record_name = "RECORD";
    d.memo_name = "NOTES";
    d.prefix = "DBA";
    d.record_prefix = "   ";
    d.record_length = 195;
    d.data_length = 190;
    d.memo_length = 1125;
    d.memo_width = 75;
    // The fields lie end to end: each offset is the previous offset plus its length, and the last,
    // 170 + 20, gives the data length of 190. Changing one length moves every later field and both
    // record lengths. The final argument 1 on the two phone fields refers to the single entry in
    // d.pictures.
    d.fields = {
        field(STRING, "DBA:NAME", 0, 35),
        field(STRING, "DBA:ADD", 35, 35),
        field(STRING, "DBA:CITY", 70, 20),
        field(STRING, "DBA:ST", 90, 2),
        field(STRING, "DBA:ZIP", 92, 7),
        field(PICTURE_STRING, "DBA:PHN", 99, 12, 1),
        field(PICTURE_STRING, "DBA:FAX", 111, 12, 1),
        field(STRING, "DBA:U1", 123, 4),
        field(LONG, "DBA:U2", 127, 4),
        field(STRING, "DBA:U3", 131, 2),
        field(STRING, "DBA:U4", 133, 5),
        field(LONG, "DBA:DATSNT", 138, 4),
        field(STRING, "DBA:FC", 142, 10),
        field(STRING, "DBA:GEN", 152, 3),
        field(STRING, "DBA:FST", 155, 15),
        field(STRING, "DBA:LST", 170, 20),
    };
    const auto& f = d.fields;
    // Indexes into f count from 0 but field numbers from 1, so the two arguments always differ by
    // one: f[4] goes with 5 and yields a component at offset 92, 7 bytes long. Inserting a field
    // means renumbering both for the keys behind it.
    d.keys = {
        key("DBA:K_NAM", 48, f[0], 1),  key("DBA:K_ZIP", 112, f[4], 5),
        key("DBA:K_FAX", 48, f[6], 7),  key("DBA:K_U1", 48, f[7], 8),
        key("DBA:K_U2", 48, f[8], 9),   key("DBA:K_U3", 48, f[9], 10),
        key("DBA:K_U4", 48, f[10], 11), key("DBA:K_FC", 48, f[12], 13),
    };
    d.pictures = {{std::string(phone_picture)}};
    return d;
}

DataFileDeclaration make_system() {
    using namespace field_type;
    DataFileDeclaration d;
    d.file_name = "SYSTEM.DAT";
    d.attributes = 160;
    d.record_name = "RECORD";
    d.memo_name = "NOTES";
    d.prefix = "SYS";
    d.record_prefix = "   ";
    d.record_length = 59;
    d.data_length = 54;
    // The same end-to-end layout as in make_dbase: 24 + 30 gives the data length of 54. The record
    // length is again 5 bytes more.
    d.fields = {
        field(STRING, "SYS:U1", 0, 5),        field(STRING, "SYS:U2", 5, 5),
        field(STRING, "SYS:U3", 10, 5),       field(STRING, "SYS:U4", 15, 5),
        field(STRING, "SYS:REC", 20, 1),      field(STRING, "SYS:PRODUCT", 21, 3),
        field(STRING, "SYS:PRODNAM", 24, 30),
    };
    d.keys = {key("SYS:K_REC", 32, d.fields[4], 5)};
    return d;
}

}  // namespace

// Built on the first call and kept until the program ends. DataFile stores a reference to its
// declaration rather than a copy, so the object must outlive every DataFile made from it.
const DataFileDeclaration& dbase_declaration() {
    static const DataFileDeclaration d = make_dbase();
    return d;
}

const DataFileDeclaration& system_declaration() {
    static const DataFileDeclaration d = make_system();
    return d;
}

}  // namespace datafile
