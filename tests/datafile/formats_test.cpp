// Byte layouts: declarations, header and cipher, record and memo rules, key
// values, and path forming.
#include "datafile/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "datafile/bytes.h"
#include "datafile/declaration.h"
#include "datafile/key_value.h"
#include "datafile/path.h"
#include "fixture.h"
#include "platform/little_endian.h"

namespace {

using namespace datafile;
using platform::decode_u16le_at, platform::decode_u32le_at, platform::encode_u32le_at;

// Pins down the byte layouts of the data, key and memo files, the rules for key values and the
// syntax of file names. Layouts are checked in two ways: chosen records are compared with literal
// bytes at literal offsets, and a table of codecs decodes patterned bytes, checks each listed
// number against its offset and encodes the record again. The key tests describe a key, mostly
// through `one_key`, and pass it with record bytes to `build_key_value`. The tests share no state,
// and each one that needs an options table makes its own.
TEST(Declarations, DbaseAndSystemStoreAsDeclared) {
    const auto& d = dbase_declaration();
    // The 648 bytes are 16 field descriptions of 27 bytes (432), 200 bytes of keys, and a picture
    // of 2 length bytes and 14 characters.
    EXPECT_EQ(d.descriptor_area_length(), 648u);
    EXPECT_EQ(system_declaration().descriptor_area_length(), 214u);
    // The five extra bytes are the record header, a status byte and a 4-byte link, which stands
    // outside the declared data.
    EXPECT_EQ(d.record_length, d.data_length + 5);
    EXPECT_EQ(d.fields.back().offset + d.fields.back().length,
              d.data_length);  // DBA:LST ends the record

    const auto area = encode_descriptor_area(d);
    ASSERT_EQ(area.size(), 648u);
    // Field 7, DBA:FAX: picture STRING at 111, 12 bytes, picture 1.
    const auto fax = std::span(area).subspan(6 * 27);
    // Within a description the type is at 0, the name at 1 padded with blanks to 16, and the
    // numbers follow from 17, least significant byte first.
    EXPECT_EQ(fax[0], 4);
    EXPECT_EQ(std::string(fax.begin() + 1, fax.begin() + 17), "DBA:FAX         ");
    EXPECT_EQ(decode_u16le_at(fax, 17), 111);
    EXPECT_EQ(decode_u16le_at(fax, 19), 12);
    EXPECT_EQ(decode_u32le_at(fax, 21), 0u);
    EXPECT_EQ(decode_u16le_at(fax, 25), 1);
    // Key 2, DBA:K_ZIP: one component, flags 112, length 7, component 3/5/92/7.
    const auto zip = std::span(area).subspan(16 * 27 + 25);
    // Key 2 starts at 457, after the 432 bytes of fields and the 25 of key 1. Those 25 are a
    // 19-byte head and one 6-byte component, so a key with more components would move everything
    // behind it.
    EXPECT_EQ(zip[0], 1);
    EXPECT_EQ(std::string(zip.begin() + 1, zip.begin() + 17), "DBA:K_ZIP       ");
    EXPECT_EQ(zip[17], 112);
    EXPECT_EQ(zip[18], 7);
    // The component follows the head at 19: type, field number, offset in the record and length.
    // Its length equals the key's at 18, as it is the only component.
    EXPECT_EQ(zip[19], 3);
    EXPECT_EQ(decode_u16le_at(zip, 20), 5);
    EXPECT_EQ(decode_u16le_at(zip, 22), 92);
    EXPECT_EQ(zip[24], 7);
    // The picture closes the area.
    EXPECT_EQ(decode_u16le_at(area, 632), 14);
    // Two length bytes at 632 and 14 characters end exactly at 648, so nothing may follow the
    // picture.
    EXPECT_EQ(std::string(area.end() - 14, area.end()), "P### ###-####P");

    // 48 sets bits 4 and 5, and bit 5 is the one that folds keys to upper case. DBA:K_ZIP is not
    // counted here: its 112 has a further bit set.
    int flags48 = 0;
    for (const auto& k : d.keys) flags48 += k.flags == 48;
    EXPECT_EQ(flags48, 7);
    EXPECT_EQ(system_declaration().keys[0].flags, 32);
}

TEST(Header, RoundTripsAndSealsWithChecksumAndCipher) {
    DataFileHeader h;
    h.attributes = 0xA8 | attr::owner_protected;
    h.key_count = 8;
    // Four different bytes, so that a wrong byte order shows at once.
    h.record_count = 0x01020304;
    h.data_offset = 733;
    h.record_name = "RECORD      ";
    h.memo_name = "NOTES       ";
    h.prefix = "DBA";
    h.record_prefix = "   ";
    h.memo_length = 1125;
    h.busy_mark = 0;
    const auto plain = encode_data_file_header(h);
    // The test does not set the signature; it comes from the header's own default.
    EXPECT_EQ(plain[0], 67);
    EXPECT_EQ(plain[1], 51);
    EXPECT_EQ(plain[5], 4);  // record count, least significant byte first
    auto back = decode_data_file_header(plain);
    EXPECT_EQ(back.record_count, h.record_count);
    EXPECT_EQ(back.memo_length, 1125);
    EXPECT_EQ(back.record_name, "RECORD      ");

    const std::uint16_t key = owner_key("OWNER  ");
    // Sealing works on a copy in encoded form; `h` stays as it was and serves as the expected
    // value below.
    auto sealed = seal_data_file_header(h, true, key);
    EXPECT_EQ(sealed[0], 67);  // the signature and attributes stay plain
    // The attributes say whether the file is owner protected, so they must be readable before the
    // key is applied.
    EXPECT_EQ(decode_u16le_at(sealed, 2), h.attributes);
    EXPECT_NE(sealed[5], plain[5]);
    // The cipher is its own inverse, so the call that hides the bytes also restores them. It has
    // to come before the next check, because the checksum is that of the plain header.
    cipher_header(sealed, key);
    EXPECT_EQ(header_checksum(sealed), decode_u16le_at(sealed, DataFileHeader::checksum_offset));
    EXPECT_EQ(decode_data_file_header(sealed).record_count, h.record_count);
}

TEST(Cipher, OwnerKeyAndOddBytes) {
    // Words "OW" "NE" added to the start value; the odd "R" and trailing blanks ignored.
    const std::uint16_t expect =
        static_cast<std::uint16_t>(owner_key_start + ('O' | 'W' << 8) + ('N' | 'E' << 8));
    // Each pair of letters is a word with its first letter in the low byte, so "OW" is 0x574F and
    // "NE" is 0x454E. The cast keeps the sum to 16 bits.
    EXPECT_EQ(owner_key("OWNER   "), expect);
    std::vector<std::uint8_t> b{1, 2, 3};
    cipher(b, 0x0F0F);
    // The cipher works on whole 2-byte words, so the third byte has no partner and stays as it is.
    EXPECT_EQ(b, (std::vector<std::uint8_t>{1 ^ 0x0F, 2 ^ 0x0F, 3}));
    cipher(b, 0x0F0F);
    EXPECT_EQ(b, (std::vector<std::uint8_t>{1, 2, 3}));
}

// Only the run of zeros at the end is replaced. The zero between "A" and "B" is part of the text
// and must survive.
TEST(Memo, TrailingZerosBecomeBlanksInnerZerosStay) {
    std::vector<std::uint8_t> t{'A', 0, 'B', 0, 0};
    blank_trailing_zeros(t);
    EXPECT_EQ(t, (std::vector<std::uint8_t>{'A', 0, 'B', ' ', ' '}));
    // Blocks count from 1 and follow the 6-byte memo file header, each 256 bytes long.
    EXPECT_EQ(MemoBlock::position(1), 6u);
    // A number with the top bit set is still an ordinary block number. The product does not fit 32
    // bits, so the position has to be computed in a wider type.
    EXPECT_EQ(MemoBlock::position(0x80000000u), 6u + 0x7FFFFFFFull * 256);
}

TEST(KeyNodeLayout, CapacityAndRoundTrip) {
    // An entry is a 4-byte record number and the key value, after a 13-byte node head. A 35-byte
    // key makes entries of 39 bytes, and 12 of them end at 481; a 7-byte key makes entries of 11,
    // and 45 end at 508.
    EXPECT_EQ(KeyNode::capacity(35), 12u);
    EXPECT_EQ(KeyNode::capacity(7), 45u);
    KeyNode n;
    n.next = 3;
    n.previous = 1;
    n.entries = {{5, {'A', 'B'}}, {9, {'A', 'C'}}};
    std::array<std::uint8_t, KeyNode::size> b{};
    // The 2 is the length of each key value. The same length must be given when decoding, since it
    // decides where each entry begins.
    ASSERT_TRUE(encode_key_node(n, 2, b));
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[13], 5);
    const auto back = decode_key_node(b, 2);
    EXPECT_EQ(back.next, 3u);
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[1].number, 9u);
    EXPECT_EQ(back.entries[1].value, (std::vector<std::uint8_t>{'A', 'C'}));
    // A count larger than the node holds is cut to what fits.
    b[0] = 255;
    // A damaged count must not send the decoder past the end of the node, so the capacity for the
    // key length is the upper bound.
    EXPECT_EQ(decode_key_node(b, 2).entries.size(), KeyNode::capacity(2));
}

// Every record type: bytes whose values tell their own offset are decoded,
// each number must come from its place in the layout, and encoding the
// decoded record must give the bytes back.
struct Number {
    // A decoded number with the place its bytes must have come from, least significant byte first.
    std::size_t offset, width;
    std::uint64_t value;
};
// `round_trip` hides the record type behind plain byte vectors, so records of different types and
// sizes fit in one table. It returns the encoded bytes and hands the decoded numbers back through
// its second argument.
struct CodecCase {
    const char* what;
    std::size_t size;
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>, std::vector<Number>&)>
        round_trip;
};

// N is the record's size in bytes, fixed at compile time because the decoders and encoders take
// spans of fixed extent.
template <std::size_t N, typename Decode, typename Encode, typename Numbers>
CodecCase codec(const char* what, Decode decode, Encode encode, Numbers numbers) {
    return {what, N, [=](std::span<const std::uint8_t> in, std::vector<Number>& got) {
                const auto record = decode(in.template first<N>());
                got = numbers(record);
                // The output starts as zeros and the input holds no zero byte, so a byte the
                // encoder leaves out shows up as a difference.
                std::vector<std::uint8_t> out(N);
                encode(record, std::span<std::uint8_t, N>(out.data(), N));
                return out;
            }};
}

TEST(Codecs, EveryFieldAtItsPlaceAndBack) {
    using H = DataFileHeader;
    const std::vector<CodecCase> cases = {
        codec<H::size>(
            "data file header", [](auto b) { return decode_data_file_header(b); },
            [](const H& h, auto out) {
                // The data file header's encoder returns its bytes, while the other encoders write
                // into the span they are given, so this case copies them over.
                std::ranges::copy(encode_data_file_header(h), out.begin());
            },
            [](const H& h) {
                // Bytes 37 to 66 hold the names and prefixes and are not listed as numbers;
                // comparing the whole record covers them.
                return std::vector<Number>{
                    {0, 2, h.signature},      {2, 2, h.attributes},    {4, 1, h.key_count},
                    {5, 4, h.record_count},   {9, 4, h.deleted_count}, {13, 2, h.field_count},
                    {15, 2, h.picture_count}, {17, 2, h.array_count},  {19, 2, h.record_length},
                    {21, 4, h.data_offset},   {25, 4, h.last_record},  {29, 4, h.first_record},
                    {33, 4, h.first_free},    {67, 2, h.memo_length},  {69, 2, h.memo_width},
                    {71, 4, h.busy_mark},     {75, 4, h.change_time},  {79, 4, h.change_date},
                    {83, 2, h.checksum}};
            }),
        codec<FieldDescription::size>(
            "field description", [](auto b) { return decode_field_description(b); },
            [](const FieldDescription& f, auto out) { encode_field_description(f, out); },
            [](const FieldDescription& f) {
                return std::vector<Number>{{0, 1, f.type},
                                           {17, 2, f.offset},
                                           {19, 2, f.length},
                                           {21, 4, f.spare},
                                           {25, 2, f.picture}};
            }),
        codec<KeyDescription::size>(
            "key description", [](auto b) { return decode_key_description_head(b); },
            [](const KeyDescription& k, auto out) { encode_key_description_head(k, out); },
            [](const KeyDescription& k) {
                // The head stores only the number of components. Decoding it has to make that
                // many, one for this pattern, or encoding could not give the count back.
                return std::vector<Number>{
                    {0, 1, k.components.size()}, {17, 1, k.flags}, {18, 1, k.length}};
            }),
        codec<KeyComponent::size>(
            "key component", [](auto b) { return decode_key_component(b); },
            [](const KeyComponent& c, auto out) { encode_key_component(c, out); },
            [](const KeyComponent& c) {
                return std::vector<Number>{
                    {0, 1, c.type}, {1, 2, c.field}, {3, 2, c.offset}, {5, 1, c.length}};
            }),
        codec<RecordHeader::size>(
            "record header", [](auto b) { return decode_record_header(b); },
            [](const RecordHeader& h, auto out) { encode_record_header(h, out); },
            [](const RecordHeader& h) {
                return std::vector<Number>{{0, 1, h.status}, {1, 4, h.link}};
            }),
        codec<MemoFileHeader::size>(
            "memo file header", [](auto b) { return decode_memo_file_header(b); },
            [](const MemoFileHeader& h, auto out) { encode_memo_file_header(h, out); },
            [](const MemoFileHeader& h) {
                return std::vector<Number>{{0, 2, h.signature}, {2, 4, h.writer}};
            }),
        codec<MemoBlock::size>(
            "memo block", [](auto b) { return decode_memo_block(b); },
            [](const MemoBlock& m, auto out) { encode_memo_block(m, out); },
            [](const MemoBlock& m) {
                // The first and last text bytes fix the extent of the text: 252 bytes, from 4 to
                // 255.
                return std::vector<Number>{
                    {0, 4, m.link}, {4, 1, m.text.front()}, {255, 1, m.text.back()}};
            }),
        codec<KeyFileHeader::size>(
            "key file header", [](auto b) { return decode_key_file_header(b); },
            [](const KeyFileHeader& h, auto out) { encode_key_file_header(h, out); },
            [](const KeyFileHeader& h) {
                return std::vector<Number>{{0, 4, h.root},        {4, 4, h.entry_count},
                                           {8, 4, h.node_count},  {12, 4, h.last_leaf},
                                           {16, 4, h.kept1},      {20, 4, h.kept2},
                                           {24, 4, h.unread},     {28, 1, h.flags},
                                           {29, 1, h.kept3},      {30, 1, h.component_count},
                                           {31, 2, h.entry_size}, {33, 2, h.level_count}};
            }),
        codec<7>(
            "key entry of a 3-byte key", [](auto b) { return decode_key_entry(b); },
            [](const KeyEntry& e, auto out) { encode_key_entry(e, out); },
            [](const KeyEntry& e) {
                // The entry does not store the length of its value; the 3 bytes are what remains
                // of 7 after the record number.
                return std::vector<Number>{
                    {0, 4, e.number}, {4, 1, e.value.at(0)}, {6, 1, e.value.at(2)}};
            }),
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> in(c.size);
        // Byte i holds i + 1, and from offset 250 the pattern starts again at 1, so neighbouring
        // bytes differ and a shifted field is noticed.
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i % 250 + 1);
        std::vector<Number> got;
        EXPECT_EQ(c.round_trip(in, got), in) << c.what;
        for (const Number& n : got) {
            std::uint64_t expect = 0;
            // The number is built from its highest byte down. For offset 5 and width 4 the bytes
            // are 6, 7, 8, 9 and the value is 0x09080706.
            for (std::size_t i = n.width; i > 0; --i) expect = expect << 8 | in[n.offset + i - 1];
            EXPECT_EQ(n.value, expect) << c.what << " at " << n.offset;
        }
    }
}

// The key has one component at offset 0 whose length is the whole key's, so the bytes given as the
// record are just the field.
KeyDescription one_key(std::uint8_t type, std::uint8_t length, std::uint8_t flags = 0) {
    KeyDescription k;
    k.flags = flags;
    k.length = length;
    k.components.push_back({type, 1, 0, length});
    return k;
}

struct KeyCase {
    const char* what;
    std::uint8_t type;
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> encoded;
};

TEST(KeyValue, EncodingsByType) {
    const runtime::OptionsTable options;
    // Encoded values must sort as plain bytes. Whole numbers are turned most significant byte
    // first with the sign bit flipped: SHORT 258 is 0x0102 and becomes 0x8102, or 129, 2. A BYTE
    // has no sign and stays. For REAL and DECIMAL a positive value gets its top bit set and a
    // negative one has all its bits inverted, so that larger magnitudes sort lower: 0x81 0x20
    // becomes 0x7E 0xDF.
    const std::vector<KeyCase> cases = {
        {"LONG 1", field_type::LONG, {1, 0, 0, 0}, {128, 0, 0, 1}},
        {"LONG -1", field_type::LONG, {255, 255, 255, 255}, {127, 255, 255, 255}},
        {"SHORT 258", field_type::SHORT, {2, 1}, {129, 2}},
        {"SHORT -2", field_type::SHORT, {254, 255}, {127, 254}},
        {"BYTE", field_type::BYTE, {200}, {200}},
        // 1.0 is 3F F0 00..; -1.0 is BF F0 00.. stored little-endian.
        {"REAL 1",
         field_type::REAL,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"REAL -1",
         field_type::REAL,
         {0, 0, 0, 0, 0, 0, 0xF0, 0xBF},
         {0x40, 0x0F, 255, 255, 255, 255, 255, 255}},
        {"DECIMAL +12", field_type::DECIMAL, {0x01, 0x20}, {0x81, 0x20}},
        {"DECIMAL -12", field_type::DECIMAL, {0x81, 0x20}, {0x7E, 0xDF}},
    };
    for (const auto& c : cases) {
        const auto k = one_key(c.type, static_cast<std::uint8_t>(c.stored.size()));
        EXPECT_EQ(build_key_value(k, c.stored, options), c.encoded) << c.what;
    }
}

TEST(KeyValue, OrderFollowsValues) {
    const runtime::OptionsTable options;
    const auto k = one_key(field_type::LONG, 4);
    auto enc = [&](std::int32_t v) {
        std::vector<std::uint8_t> b(4);
        encode_u32le_at(b, 0, static_cast<std::uint32_t>(v));
        return build_key_value(k, b, options);
    };
    // The neighbours sit on the critical borders: -1 and 0 cross the sign, 255 and 256 cross a
    // byte. Compared as stored, 255 (FF 00 00 00) would sort after 256 (00 01 00 00).
    const std::int32_t ordered[] = {INT32_MIN, -70000, -1, 0, 1, 255, 256, 70000, INT32_MAX};
    for (std::size_t i = 1; i < std::size(ordered); ++i)
        EXPECT_LT(enc(ordered[i - 1]), enc(ordered[i])) << ordered[i];
}

TEST(KeyValue, StringsUpperCasedOnlyWithFlagBit5) {
    const runtime::OptionsTable options;
    const std::vector<std::uint8_t> lower{'s', 'm', 'i', 't', 'h'}, upper{'S', 'M', 'I', 'T', 'H'};
    const auto folded = one_key(field_type::STRING, 5, key_flag::upper_case);
    EXPECT_EQ(build_key_value(folded, lower, options), upper);
    // Bit 4 alone leaves the case as it is.
    const auto exact = one_key(field_type::STRING, 5, key_flag::bit4);
    EXPECT_EQ(build_key_value(exact, lower, options), lower);
    // The record buffer itself is not changed, and a picture STRING is a string.
    EXPECT_EQ(lower[0], 's');
    EXPECT_EQ(build_key_value(one_key(field_type::PICTURE_STRING, 5, key_flag::upper_case), lower,
                              options),
              upper);
}

TEST(KeyValue, DbaseNameKeyIgnoresCase) {
    const runtime::OptionsTable options;
    const auto& d = dbase_declaration();
    std::vector<std::uint8_t> a(d.data_length, ' '), b(d.data_length, ' ');
    // The rest of both records is blank, so the two differ only in the case of the name.
    store_text(std::span(a).first(35), "smith");
    store_text(std::span(b).first(35), "SMITH");
    EXPECT_EQ(build_key_value(d.keys[0], a, options), build_key_value(d.keys[0], b, options));
    // DBA:K_U2 reads the LONG at offset 127.
    encode_u32le_at(a, 127, 1);
    EXPECT_EQ(build_key_value(d.keys[4], a, options), (std::vector<std::uint8_t>{128, 0, 0, 1}));
}

TEST(KeyValue, CollatingTableAppliesWhenLoaded) {
    runtime::OptionsTable options;
    std::vector<std::uint8_t> table(runtime::OptionsTable::size);
    // A full table is needed for `replace`. Copying the current one first leaves everything after
    // the 256 collating bytes unchanged.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = options.bytes()[i];
    for (std::size_t i = 0; i < 256; ++i)
        table[i] = static_cast<std::uint8_t>(255 - i);  // reversed order
    options.replace(table);
    ASSERT_TRUE(options.collation_loaded());
    const std::vector<std::uint8_t> ab{'a', 'b'};
    // Folding comes before collating: "a" becomes "A", 65, and then 190. Looking up the small
    // letter would give 158.
    EXPECT_EQ(build_key_value(one_key(field_type::STRING, 2, key_flag::upper_case), ab, options),
              (std::vector<std::uint8_t>{255 - 'A', 255 - 'B'}));
}

TEST(KeyValue, ComponentPastTheRecordGivesBlanks) {
    const runtime::OptionsTable options;
    KeyDescription k = one_key(field_type::STRING, 4);
    k.components[0].offset = 2;
    const std::vector<std::uint8_t> rec{'a', 'b', 'c'};
    // The component asks for 4 bytes from offset 2 of a 3-byte record. Only the "c" is there, and
    // blanks fill the key to its declared length.
    EXPECT_EQ(build_key_value(k, rec, options), (std::vector<std::uint8_t>{'c', ' ', ' ', ' '}));
}

TEST(Paths, NameSyntax) {
    const runtime::OptionsTable options;
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"DBASE.DAT", true},
        {"dbase.dat", true},
        {"  DBASE.DAT", true},
        {"C:\\LIST\\DBASE.DAT", true},
        {"c:/list/dbase.dat", true},
        {"..\\DBASE.DAT", true},
        {"\\DBASE.DAT", true},
        {"A-B_{1}.@!#", true},
        {"NAME.", true},
        {"DBASE.DAT  ", true},
        {"TOOLONGNAME.DAT", false},
        {"DBASE.DATA", false},
        {"A.B.C", false},
        {"DB ASE.DAT", false},
        {"DB*.DAT", false},
        {"DIR\\", false},
        {"DIR\\\\X.DAT", false},
        {"DIR\\..", false},
        {"1:X.DAT", false},
        {"\x82X.DAT", false},
        {"", false},
        {"C:", false},
        {"X+Y.DAT", false},
    };
    // The table covers at most 8 characters before the dot and 3 after it, blanks allowed around
    // the name but not inside, both kinds of slash, a letter before the colon, no empty directory,
    // and a last part that is a real file name.
    for (const auto& c : cases) EXPECT_EQ(valid_name(c.name, options), c.ok) << c.name;
}

TEST(Paths, ReservedExtensionsAndKeyFileNames) {
    struct Case {
        const char* path;
        bool reserved;
    } cases[] = {
        {"C:\\X\\DBASE.DAT", false}, {"C:\\X\\DBASE.K10", false}, {"C:\\X\\DBASE.K01", true},
        {"C:\\X\\DBASE.I37", true},  {"C:\\X\\DBASE.MEM", true},  {"C:\\X\\DBASE.M00", true},
        {"C:\\X\\DBASE.LOG", true},  {"C:\\X\\DBASE.T00", true},  {"C:\\X\\DBASE.KA1", false},
        {"C:\\X.K01\\DBASE", false}, {"C:\\X\\DBASE.TXT", false},
    };
    // Only the extension of the last part counts, so a directory named X.K01 does not reserve the
    // file in it.
    for (const auto& c : cases) EXPECT_EQ(reserved_extension(c.path), c.reserved) << c.path;
    EXPECT_EQ(key_extension(1, false), ".K01");
    EXPECT_EQ(key_extension(36, false), ".K10");
    EXPECT_EQ(key_extension(255, true), ".I73");
    // The dot in the directory name must not be taken for the start of the extension.
    EXPECT_EQ(with_extension("C:\\A.B\\DBASE.DAT", ".MEM"), "C:\\A.B\\DBASE.MEM");
}

}  // namespace
