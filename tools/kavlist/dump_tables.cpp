// The dump's tables from the declarations, and a record's cells from its bytes.
#include "kavlist/dump_tables.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/text_encoding.h"
#include "values/picture.h"

namespace kavlist {

namespace {

using datafile::DataFileDeclaration;
using datafile::FieldDescription;
namespace field_type = datafile::field_type;

// LONG fields that hold date serials. The declarations do not say so;
// the programs that fill the list do.
constexpr std::string_view date_fields[] = {"DBA:DATSNT"};
constexpr std::string_view date_suffix = "_DATE";
constexpr std::size_t iso_date_length = 10;  // 1989-01-05

// Compares the name as declared, prefix included, before bare_name() has shortened it. The type
// must be LONG as well.
bool is_date(const FieldDescription& f) {
    return f.type == field_type::LONG && std::find(std::begin(date_fields), std::end(date_fields),
                                                   f.name) != std::end(date_fields);
}

// These are the types integer_of() can decode; a field of another type is dumped as text.
bool is_integer(std::uint8_t type) {
    return type == field_type::LONG || type == field_type::SHORT || type == field_type::BYTE;
}

// A name without its prefix and colon, and without padding.
std::string bare_name(std::string_view name) {
    // "DBA:DATSNT  " gives "DATSNT". A name without a colon loses only its padding.
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
}

// The stored bytes of a field; a field that reaches past the record gets
// what there is.
std::span<const std::uint8_t> field_bytes(std::span<const std::uint8_t> data, std::size_t offset,
                                          std::size_t length) {
    // With 10 bytes of data, a field at 8 of length 4 gives the last 2 bytes. Returning early for
    // an offset at or past the end keeps the subtraction below from wrapping.
    if (offset >= data.size()) return {};
    return data.subspan(offset, std::min(length, data.size() - offset));
}

// BYTE is unsigned, while SHORT and LONG are signed: the SHORT bytes FF FF give -1, not 65535. A
// field cut short by the end of the record gives 0 and not a number made from part of its bytes.
std::int64_t integer_of(std::uint8_t type, std::span<const std::uint8_t> b) {
    if (type == field_type::BYTE) return b.empty() ? 0 : b[0];
    if (type == field_type::SHORT)
        return b.size() < 2 ? 0 : static_cast<std::int16_t>(platform::decode_u16le_at(b, 0));
    return b.size() < 4 ? 0 : static_cast<std::int32_t>(platform::decode_u32le_at(b, 0));
}

std::span<const std::uint8_t> without_trailing_blanks(std::span<const std::uint8_t> b) {
    std::size_t n = b.size();
    while (n > 0 && b[n - 1] == ' ') --n;
    return b.first(n);
}

// "1989-01-05"; valid serials lie in the years 1801 to 2099.
char* put_iso_date(const values::DateParts& d, char* at) {
    // Fills the digits from the right and pads with zeros: 5 at width 2 gives "05". It then moves
    // `at` past them; no terminating NUL is written.
    const auto digits = [&](int n, int width) {
        for (int i = width - 1; i >= 0; --i, n /= 10) at[i] = static_cast<char>('0' + n % 10);
        at += width;
    };
    digits(d.year, 4);
    *at++ = '-';
    digits(d.month, 2);
    *at++ = '-';
    digits(d.day, 2);
    return at;
}

}  // namespace

bool TextCoding::open(TextEncoding encoding, std::string& error) {
    // Starts from the identity map and a width of 1, which is all that cp437 needs, so opening
    // again leaves nothing of an earlier encoding.
    encoding_ = encoding;
    widest_ = 1;
    for (int c = 0; c < 256; ++c) map_[c] = {{static_cast<char>(c)}, 1};
    if (encoding == TextEncoding::cp437) return true;
    std::optional<platform::TextConverter> to = platform::TextConverter::open("UTF-8", "CP437");
    if (!to) {
        error = "the host cannot convert code page 437 to UTF-8";
        return false;
    }
    // Only the upper half is converted; bytes below 0x80, control codes included, go out
    // unchanged. Converting one byte at a time gives each its own sequence: 0x82 (é) becomes two
    // bytes, and the line character 0xC4 becomes three.
    for (int c = 0x80; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        std::string out;
        // A true result from convert() counts as a failure. More than four bytes would not fit a
        // map entry.
        if (to->convert(std::string_view(&ch, 1), out) || out.empty() || out.size() > 4) {
            error = "the host cannot convert code page 437 to UTF-8";
            return false;
        }
        std::memcpy(map_[c].b, out.data(), out.size());
        map_[c].n = static_cast<std::uint8_t>(out.size());
        widest_ = std::max(widest_, out.size());
    }
    return true;
}

char* TextCoding::put(std::span<const std::uint8_t> bytes, char* out) const {
    // The stored bytes are copied as they are. The test for empty keeps a null pointer away from
    // memcpy.
    if (encoding_ == TextEncoding::cp437) {
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        return out + bytes.size();
    }
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            *out++ = static_cast<char>(b);
        } else {
            // Copies four bytes whatever the length and advances by the real one, so the next
            // character overwrites the excess. After the last character up to three stray bytes
            // lie past the returned end, and the buffer needs room for them.
            std::memcpy(out, map_[b].b, 4);
            out += map_[b].n;
        }
    }
    return out;
}

std::string table_name(const DataFileDeclaration& decl) {
    const std::string& f = decl.file_name;
    // The name is cut at the first dot; without one, find() gives npos and substr() keeps the
    // whole name.
    return f.substr(0, f.find('.'));
}

// Adds to the columns and cells_ in step, so that cells_[i] tells make() how to fill column i; a
// new column needs both. `coding` is kept by reference and must outlive this object. It must also
// be opened beforehand, because its widest() sizes the text buffer here.
RowMaker::RowMaker(const DataFileDeclaration& decl, RowChoices choices, const TextCoding& coding,
                   std::size_t memo_width)
    : coding_(coding), memo_width_(memo_width), memo_length_(decl.memo_length) {
    table_.name = table_name(decl);
    table_.columns.push_back({"record", ColumnType::integer, true});
    cells_.push_back({Source::record});
    // Room for every text of a row: each stored byte at its widest, a line
    // feed per memo line, and the dates.
    std::size_t room = 0;
    for (const FieldDescription& f : decl.fields) {
        const std::string name = bare_name(f.name);
        if (is_integer(f.type)) {
            table_.columns.push_back({name, ColumnType::integer});
            cells_.push_back({Source::integer, f.type, f.offset, f.length});
        } else {
            table_.columns.push_back({name, ColumnType::text});
            cells_.push_back({Source::text, f.type, f.offset, f.length});
            room += f.length * coding.widest();
        }
        // The date gets a column of its own right after the number and reads the same stored bytes
        // again, so the raw serial stays in the dump beside it.
        if (is_date(f)) {
            table_.columns.push_back({name + std::string(date_suffix), ColumnType::date});
            cells_.push_back({Source::date, f.type, f.offset, f.length});
            room += iso_date_length + 1;
        }
    }
    if (decl.has_memo()) {
        table_.columns.push_back({bare_name(decl.memo_name), ColumnType::text});
        cells_.push_back({Source::memo});
        // The worst case is a memo width of 1, where each stored byte is a line with a line feed
        // of its own; hence one byte more than the widest character.
        room += decl.memo_length * (coding.widest() + 1);
    }
    if (choices.deleted) {
        table_.columns.push_back({"deleted", ColumnType::boolean});
        cells_.push_back({Source::deleted});
    }
    // Index names share one namespace within an SQLite database, so the table's name goes in front
    // to keep like-named keys of two tables apart.
    const std::string prefix = table_.name + "_";
    // Components number their fields from 1. A number outside the declared fields is passed over,
    // and a key with no column left gets no index.
    for (const datafile::KeyDescription& k : decl.keys) {
        Index index{prefix + bare_name(k.name), {}};
        for (const datafile::KeyComponent& c : k.components)
            if (c.field >= 1 && c.field <= decl.fields.size())
                index.columns.push_back(bare_name(decl.fields[c.field - 1].name));
        if (!index.columns.empty()) table_.indexes.push_back(std::move(index));
    }
    // A character is copied as four bytes whatever its length.
    text_.resize(room + 4);
    values_.resize(cells_.size());
}

char* RowMaker::put_text(std::span<const std::uint8_t> bytes, char* at) const {
    return coding_.put(without_trailing_blanks(bytes), at);
}

// The memo's lines, each without its trailing blanks, one line feed
// between them; the blank lines at the end go.
char* RowMaker::put_memo(std::span<const std::uint8_t> memo, char* at) const {
    // A width of 0 takes the whole memo as one line. The floor of 1 keeps the loop's step from
    // being 0.
    const std::size_t width = memo_width_ > 0 ? memo_width_ : std::max<std::size_t>(memo.size(), 1);
    char* end = at;  // after the last line with text
    char* p = at;
    for (std::size_t pos = 0; pos < memo.size(); pos += width) {
        // The line feed goes in before it is known whether text follows, but `end` moves only on
        // text, so feeds after the last text are left out. At width 4, the lines "AB  ", "    ",
        // "CD  ", "    " give "AB", an empty line and "CD", with nothing after it.
        if (pos > 0) *p++ = '\n';
        const auto line =
            without_trailing_blanks(memo.subspan(pos, std::min(width, memo.size() - pos)));
        if (line.empty()) continue;
        p = coding_.put(line, p);
        end = p;
    }
    return end;
}

std::span<const Value> RowMaker::make(std::uint32_t number, bool deleted,
                                      std::span<const std::uint8_t> data,
                                      std::span<const std::uint8_t> memo) {
    // Each call starts again at the front of text_, which overwrites the texts of the row before.
    // The buffer must not grow here, or the views already handed to values_ would dangle.
    char* const base = text_.data();
    char* at = base;
    const auto text_value = [&](char* begin, char* end) {
        return Value::string(std::string_view(begin, static_cast<std::size_t>(end - begin)));
    };
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const Cell& c = cells_[i];
        Value& v = values_[i];
        switch (c.source) {
            case Source::record:
                v = Value::number(number);
                break;
            case Source::integer:
                v = Value::number(integer_of(c.type, field_bytes(data, c.offset, c.length)));
                break;
            case Source::text: {
                char* begin = at;
                at = put_text(field_bytes(data, c.offset, c.length), at);
                v = text_value(begin, at);
                break;
            }
            case Source::date: {
                const auto serial = integer_of(c.type, field_bytes(data, c.offset, c.length));
                const auto date = values::serial_to_date(static_cast<std::int32_t>(serial));
                // A serial with no date gives a null cell here, while the integer column before it
                // still shows the stored number.
                if (!date) {
                    v = Value::none();
                    break;
                }
                char* begin = at;
                at = put_iso_date(*date, at);
                v = text_value(begin, at);
                break;
            }
            case Source::memo: {
                char* begin = at;
                // The memo is cut to the declared length because the constructor made room for
                // that much and no more.
                at = put_memo(memo.first(std::min(memo.size(), memo_length_)), at);
                v = text_value(begin, at);
                break;
            }
            case Source::deleted:
                v = Value::number(deleted ? 1 : 0);
                break;
        }
    }
    return values_;
}

}  // namespace kavlist
