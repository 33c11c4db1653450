// The list builder's writer, CSV reader and synthetic data.
#include "mklist/mklist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "datafile/bytes.h"
#include "datafile/formats.h"
#include "datafile/key_value.h"
#include "datafile/path.h"
#include "values/picture.h"

namespace mklist {

namespace fs = std::filesystem;
using namespace datafile;

// ---- RecordSet ----------------------------------------------------------------

std::span<std::uint8_t> RecordSet::add(bool deleted, std::string memo) {
    data_.resize(data_.size() + length_, std::uint8_t{' '});
    deleted_.push_back(deleted ? 1 : 0);
    memo_index_.push_back(0);
    if (!memo.empty()) set_memo(size() - 1, std::move(memo));
    return data(size() - 1);
}

const std::string& RecordSet::memo(std::size_t i) const {
    static const std::string none;
    return memo_index_[i] ? memos_[memo_index_[i] - 1] : none;
}

void RecordSet::set_memo(std::size_t i, std::string memo) {
    if (memo_index_[i]) {
        memos_[memo_index_[i] - 1] = std::move(memo);
        return;
    }
    memos_.push_back(std::move(memo));
    memo_index_[i] = static_cast<std::uint32_t>(memos_.size());
}

void RecordSet::reserve(std::size_t n) {
    data_.reserve(n * length_);
    deleted_.reserve(n);
    memo_index_.reserve(n);
}

// ---- fields -------------------------------------------------------------------

std::string format_pattern(std::string_view picture, std::string_view digits) {
    // As the programs store a number assigned to the picture field.
    static const runtime::OptionsTable options;
    const std::optional<values::Picture> p = values::Picture::pattern(picture);
    return p ? values::format_picture(options, digits, *p) : std::string(digits);
}

std::int32_t date_serial(int year, int month, int day) { return values::date_to_serial(month, day, year); }

namespace {

const FieldDescription* field_named(const DataFileDeclaration& decl, std::string_view name) {
    for (const auto& fd : decl.fields) {
        std::string_view n = fd.name;
        if (auto colon = n.find(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
        if (n == name) return &fd;
    }
    return nullptr;
}

bool store_field(const DataFileDeclaration& decl, std::span<std::uint8_t> record, const FieldDescription& f,
                 std::string_view text) {
    if (static_cast<std::size_t>(f.offset) + f.length > record.size()) return false;
    std::uint8_t* at = record.data() + f.offset;
    if (f.type == field_type::LONG) {
        std::string t(text);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        while (!t.empty() && t.front() == ' ') t.erase(t.begin());
        long long v = 0;
        if (!t.empty()) {
            char* end = nullptr;
            v = std::strtoll(t.c_str(), &end, 10);
            if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
        }
        store_u32le(at, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
        return true;
    }
    if (f.type == field_type::PICTURE_STRING && f.picture >= 1 && f.picture <= decl.pictures.size() &&
        text.size() != f.length) {
        std::string digits;
        for (char c : text)
            if (c >= '0' && c <= '9') digits += c;
        if (!digits.empty()) {
            store_text(at, f.length, format_pattern(decl.pictures[f.picture - 1].text, digits));
            return true;
        }
    }
    store_text(at, f.length, text);
    return true;
}

}  // namespace

bool set_field(const DataFileDeclaration& decl, std::span<std::uint8_t> record, std::string_view name,
               std::string_view text) {
    const FieldDescription* f = field_named(decl, name);
    return f && store_field(decl, record, *f, text);
}

// ---- synthetic data -----------------------------------------------------------

namespace {

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) { return list[below(N)]; }
    std::string digits(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
        return s;
    }
};

constexpr const char* first_names[] = {"JOHN", "MARY", "ROBERT", "LINDA", "JAMES", "SUSAN", "DAVID", "KAREN",
                                       "PAUL", "NANCY", "MARK", "BETTY", "GEORGE", "HELEN", "EDWARD", "RUTH",
                                       "Peter", "Anne", "frank", "carol"};
constexpr const char* last_names[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "MILLER", "DAVIS",
                                      "WILSON", "ANDERSON", "TAYLOR", "THOMAS", "MOORE", "MARTIN", "JACKSON",
                                      "THOMPSON", "WHITE", "Harris", "Clark", "lewis", "Walker"};
constexpr const char* streets[] = {"MAIN", "OAK", "PINE", "MAPLE", "CEDAR", "ELM", "LAKE", "HILL",
                                   "WASHINGTON", "PARK", "RIVER", "CHURCH"};
constexpr const char* suffixes[] = {"ST", "AVE", "RD", "BLVD", "LN", "DR", "CT"};
constexpr const char* cities[] = {"SPRINGFIELD", "RIVERSIDE", "FRANKLIN", "GREENVILLE", "BRISTOL", "CLINTON",
                                  "FAIRVIEW", "SALEM", "MADISON", "GEORGETOWN", "ARLINGTON", "ASHLAND"};
constexpr const char* states[] = {"NY", "CA", "TX", "FL", "IL", "PA", "OH", "GA", "NC", "MI", "NJ", "VA"};
constexpr const char* media[] = {"AB", "TV", "RAD", "MAG", "NEWS", "DM", "WEB", ""};
constexpr const char* freqs[] = {"W", "M", "D", "Q", "A", ""};
constexpr const char* followups[] = {"CALL", "MAIL", "FAX", "NONE", "VISIT", ""};
constexpr const char* words[] = {"customer", "asked", "for", "a", "new", "catalog", "and", "price", "list",
                                 "call", "back", "after", "the", "first", "of", "month", "prefers", "fax"};

std::string memo_text(Random& r, std::size_t blocks) {
    std::string s;
    const std::size_t target = (blocks - 1) * MemoBlock::text_length + 1 + r.below(MemoBlock::text_length);
    while (s.size() < target) {
        if (!s.empty()) s += ' ';
        s += r.pick(words);
    }
    s.resize(target);
    return s;
}

}  // namespace

RecordSet synthetic_list(std::size_t n, std::uint64_t seed) {
    const auto& d = dbase_declaration();
    RecordSet list(d.data_length);
    list.reserve(n);
    Random r{seed * 0x2545F4914F6CDD1Dull + 1};
    char buf[64];
    // The fields by name, looked up once rather than per record.
    struct Named {
        const char* name;
        const FieldDescription* field;
    };
    std::vector<Named> named;
    for (const char* n : {"NAME", "ADD", "CITY", "ST", "ZIP", "PHN", "FAX", "U1", "U2", "U3", "U4", "DATSNT", "FC",
                          "GEN", "FST", "LST"})
        named.push_back({n, field_named(d, n)});
    auto set = [&](std::span<std::uint8_t> rec, std::string_view name, std::string_view text) {
        for (const auto& n : named)
            if (name == n.name) {
                store_field(d, rec, *n.field, text);
                return;
            }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const bool deleted = r.below(40) == 0;
        auto rec = list.add(deleted);
        const char* first = r.pick(first_names);
        const char* last = r.pick(last_names);
        std::snprintf(buf, sizeof buf, "%s %s", last, first);
        set(rec, "NAME", buf);
        std::snprintf(buf, sizeof buf, "%u %s %s", static_cast<unsigned>(1 + r.below(9999)), r.pick(streets),
                      r.pick(suffixes));
        set(rec, "ADD", buf);
        set(rec, "CITY", r.pick(cities));
        set(rec, "ST", r.pick(states));
        if (r.below(20) != 0) set(rec, "ZIP", r.digits(5));
        set(rec, "PHN", r.digits(10));
        if (r.below(3) != 0) set(rec, "FAX", r.digits(10));
        set(rec, "U1", r.pick(media));
        set(rec, "U2", std::to_string(r.below(5) == 0 ? 0 : 50 * r.below(200)));
        set(rec, "U3", r.pick(freqs));
        set(rec, "U4", r.below(2) ? r.digits(3) : "");
        const int year = 1985 + static_cast<int>(r.below(12));
        const int serial = r.below(6) == 0 ? 0 : date_serial(year, 1 + static_cast<int>(r.below(12)),
                                                             1 + static_cast<int>(r.below(28)));
        set(rec, "DATSNT", std::to_string(serial));
        set(rec, "FC", r.pick(followups));
        set(rec, "GEN", r.below(2) ? "M" : "F");
        set(rec, "FST", first);
        set(rec, "LST", last);
        if (r.below(8) == 0) list.set_memo(i, memo_text(r, 1 + r.below(5)));
    }
    return list;
}

RecordSet system_records() {
    const auto& d = system_declaration();
    RecordSet set(d.data_length);
    auto rec = set.add();
    set_field(d, rec, "REC", "1");
    set_field(d, rec, "PRODUCT", "KML");
    set_field(d, rec, "PRODNAM", "MAILING LIST EXPORT");
    return set;
}

// ---- CSV ----------------------------------------------------------------------

namespace {

// One line of comma-separated fields with double-quote quoting ("" inside
// quotes is one quote). Moves `at` past the line end.
std::vector<std::string> csv_line(std::string_view text, std::size_t& at) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    while (at < text.size()) {
        const char c = text[at++];
        if (quoted) {
            if (c == '"') {
                if (at < text.size() && text[at] == '"') {
                    fields.back() += '"';
                    ++at;
                } else {
                    quoted = false;
                }
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            break;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

bool read_csv(std::string_view text, const DataFileDeclaration& decl, RecordSet& out, std::string& error) {
    std::size_t at = 0;
    const auto head = csv_line(text, at);
    std::vector<std::string> names;
    RecordSet probe(decl.data_length);
    auto scratch = probe.add();
    for (const auto& h : head) {
        std::string n = upper(h);
        while (!n.empty() && n.back() == ' ') n.pop_back();
        if (n != "DELETED" && n != "MEMO" && !set_field(decl, scratch, n, "")) {
            error = "unknown column " + h;
            return false;
        }
        names.push_back(n);
    }
    std::size_t line = 1;
    while (at < text.size()) {
        ++line;
        const auto cells = csv_line(text, at);
        if (cells.size() == 1 && cells[0].empty()) continue;
        if (cells.size() > names.size()) {
            error = "line " + std::to_string(line) + ": more fields than columns";
            return false;
        }
        auto rec = out.add();
        const std::size_t index = out.size() - 1;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (names[i] == "DELETED") {
                const std::string v = upper(cells[i]);
                out.set_deleted(index, v == "1" || v == "Y" || v == "YES" || v == "TRUE");
            } else if (names[i] == "MEMO") {
                if (!cells[i].empty()) out.set_memo(index, cells[i]);
            } else if (!set_field(decl, rec, names[i], cells[i])) {
                error = "line " + std::to_string(line) + ": bad value for " + names[i];
                return false;
            }
        }
    }
    return true;
}

// ---- writing ------------------------------------------------------------------

namespace {

struct File {
    std::FILE* f = nullptr;
    std::unique_ptr<char[]> buffer;
    bool ok = true;
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "wb")) {
        if (f) {
            buffer.reset(new char[1 << 20]);
            std::setvbuf(f, buffer.get(), _IOFBF, 1 << 20);
        }
        ok = f != nullptr;
    }
    ~File() {
        if (f) std::fclose(f);
    }
    void put(const void* p, std::size_t n) {
        if (ok && n && std::fwrite(p, 1, n, f) != n) ok = false;
    }
    void put(std::span<const std::uint8_t> s) { put(s.data(), s.size()); }
    bool finish() {
        if (!f) return false;
        const bool closed = std::fclose(f) == 0;
        f = nullptr;
        return ok && closed;
    }
};

std::string base_name(const DataFileDeclaration& decl) {
    std::string name = decl.file_name;
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    return upper(name);
}

std::uint16_t key_of(const DataFileDeclaration& decl) {
    return (decl.attributes & (attr::owner_protected | attr::enciphered)) ? owner_key(decl.owner) : 0;
}

// Memo blocks of every record; returns the first block of each record (0: none).
std::vector<std::uint32_t> write_memo(File& out, const DataFileDeclaration& decl, const RecordSet& records) {
    std::vector<std::uint32_t> links(records.size(), 0);
    std::uint32_t next_block = 1;
    std::vector<std::uint8_t> chain;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string_view text = records.memo(i);
        if (text.empty() || records.deleted(i)) continue;
        if (text.size() > decl.memo_length) text = text.substr(0, decl.memo_length);
        const std::size_t blocks = (text.size() + MemoBlock::text_length - 1) / MemoBlock::text_length;
        links[i] = next_block;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint8_t block[MemoBlock::size] = {};
            store_u32le(block, b + 1 < blocks ? next_block + 1 : 0);
            const auto part = text.substr(b * MemoBlock::text_length, MemoBlock::text_length);
            std::memcpy(block + MemoBlock::text_offset, part.data(), part.size());
            if (decl.attributes & attr::enciphered)
                cipher(std::span(block + MemoBlock::text_offset, MemoBlock::text_length), key_of(decl));
            out.put(block, sizeof block);
            ++next_block;
        }
    }
    return links;
}

bool write_key_file(const std::string& path, const DataFileDeclaration& decl, std::size_t key,
                    const RecordSet& records, const runtime::OptionsTable& options) {
    const auto& k = decl.keys[key];
    const std::size_t len = k.length;
    const std::size_t esize = len + 4;
    const std::size_t cap = std::min<std::size_t>(KeyNode::capacity(len), 255);

    // Key values of the live records, then their order.
    std::vector<std::uint32_t> numbers;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!records.deleted(i)) numbers.push_back(static_cast<std::uint32_t>(i + 1));
    std::vector<std::uint8_t> values(numbers.size() * len);
    const KeyValueBuilder builder(k, options);
    for (std::size_t j = 0; j < numbers.size(); ++j)
        builder.build(records.data(numbers[j] - 1), std::span(values.data() + j * len, len));
    // Sorted on the first eight bytes as one number, the rest and the record
    // number (ascending with the index) breaking ties.
    struct Item {
        std::uint64_t prefix;
        std::uint32_t index;
    };
    std::vector<Item> items(numbers.size());
    const std::size_t head = std::min<std::size_t>(len, 8);
    for (std::size_t j = 0; j < items.size(); ++j) {
        std::uint64_t p = 0;
        for (std::size_t b = 0; b < 8; ++b) p = p << 8 | (b < head ? values[j * len + b] : 0);
        items[j] = {p, static_cast<std::uint32_t>(j)};
    }
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (len > 8) {
            const int c = std::memcmp(values.data() + a.index * len + 8, values.data() + b.index * len + 8, len - 8);
            if (c != 0) return c < 0;
        }
        return a.index < b.index;
    });
    std::vector<std::uint32_t> order(items.size());
    for (std::size_t j = 0; j < items.size(); ++j) order[j] = items[j].index;

    // Levels bottom up: each level's entries are (key value, number).
    struct Level {
        std::vector<std::uint8_t> entries;  // esize each
        std::uint32_t first_node = 0;
        std::size_t nodes = 0;
    };
    std::vector<Level> levels(1);
    levels[0].entries.resize(order.size() * esize);
    for (std::size_t j = 0; j < order.size(); ++j) {
        std::uint8_t* e = levels[0].entries.data() + j * esize;
        store_u32le(e, numbers[order[j]]);
        if (len) std::memcpy(e + 4, values.data() + order[j] * len, len);
    }
    std::uint32_t node = 1;
    while (true) {
        Level& lv = levels.back();
        const std::size_t count = lv.entries.size() / esize;
        lv.nodes = std::max<std::size_t>(1, (count + cap - 1) / cap);
        lv.first_node = node;
        node += static_cast<std::uint32_t>(lv.nodes);
        if (lv.nodes == 1) break;
        Level up;
        up.entries.resize(lv.nodes * esize);
        for (std::size_t n = 0; n < lv.nodes; ++n) {
            const std::size_t last = std::min(count, (n + 1) * cap) - 1;
            std::uint8_t* e = up.entries.data() + n * esize;
            store_u32le(e, lv.first_node + static_cast<std::uint32_t>(n));
            std::memcpy(e + 4, lv.entries.data() + last * esize + 4, len);
        }
        levels.push_back(std::move(up));
    }

    File out(path);
    std::uint8_t block[key_block_size] = {};
    KeyFileHeader h;
    h.root = levels.back().first_node;
    h.entry_count = static_cast<std::uint32_t>(order.size());
    h.node_count = node - 1;
    h.last_leaf = levels[0].first_node + static_cast<std::uint32_t>(levels[0].nodes) - 1;
    h.flags = k.flags;
    h.component_count = static_cast<std::uint8_t>(k.components.size());
    h.entry_size = static_cast<std::uint16_t>(esize);
    h.level_count = static_cast<std::uint16_t>(levels.size());
    encode_key_file_header(h, block);
    out.put(block, sizeof block);
    for (const Level& lv : levels) {
        const std::size_t count = lv.entries.size() / esize;
        for (std::size_t n = 0; n < lv.nodes; ++n) {
            std::memset(block, 0, sizeof block);
            const std::size_t from = n * cap, to = std::min(count, from + cap);
            block[KeyNode::count_offset] = static_cast<std::uint8_t>(to - from);
            store_u32le(block + KeyNode::next_offset, n + 1 < lv.nodes ? lv.first_node + n + 1 : 0);
            store_u32le(block + KeyNode::previous_offset, n > 0 ? lv.first_node + n - 1 : 0);
            if (to > from)
                std::memcpy(block + KeyNode::entries_offset, lv.entries.data() + from * esize, (to - from) * esize);
            out.put(block, sizeof block);
        }
    }
    return out.finish();
}

bool write_data(const std::string& path, const DataFileDeclaration& decl, const RecordSet& records,
                const std::vector<std::uint32_t>& memo_links, const WriteOptions& options) {
    const bool owner = (decl.attributes & attr::owner_protected) != 0;
    const std::uint16_t key = key_of(decl);
    auto area = encode_descriptor_area(decl);
    if (owner) {
        std::size_t at = decl.fields.size() * FieldDescription::size;
        for (const auto& k : decl.keys) {
            cipher(std::span(area.data() + at, KeyDescription::size - 1), key);
            at += k.stored_size();
        }
    }
    DataFileHeader h;
    h.attributes = decl.attributes;
    if (options.clear_bit7) h.attributes &= static_cast<std::uint16_t>(~attr::declared);
    h.key_count = static_cast<std::uint8_t>(decl.keys.size());
    h.record_count = static_cast<std::uint32_t>(records.size());
    h.field_count = static_cast<std::uint16_t>(decl.fields.size());
    h.picture_count = static_cast<std::uint16_t>(decl.pictures.size());
    h.array_count = decl.array_count;
    h.record_length = decl.record_length;
    h.data_offset = static_cast<std::uint32_t>(DataFileHeader::size + area.size() + options.data_gap);
    h.last_record = h.record_count;
    h.first_record = h.record_count ? 1 : 0;
    h.record_name = decl.record_name;
    h.memo_name = decl.memo_name;
    h.prefix = decl.prefix;
    h.record_prefix = decl.record_prefix;
    h.memo_length = decl.has_memo() ? decl.memo_length : 0;
    h.memo_width = decl.memo_width;

    // Deleted slots are chained in ascending order for reuse.
    std::vector<std::uint32_t> next_free(records.size(), 0);
    std::uint32_t following = 0;
    for (std::size_t i = records.size(); i-- > 0;) {
        if (!records.deleted(i)) continue;
        ++h.deleted_count;
        next_free[i] = following;
        following = static_cast<std::uint32_t>(i + 1);
    }
    if (decl.attributes & attr::reuse_deleted) h.first_free = following;

    File out(path);
    out.put(seal_data_file_header(h, owner, key));
    out.put(area);
    std::vector<std::uint8_t> gap(options.data_gap, 0);
    out.put(gap);
    std::vector<std::uint8_t> slot(decl.record_length, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        RecordHeader rh;
        if (records.deleted(i)) {
            rh.status = RecordHeader::status_deleted;
            rh.link = (decl.attributes & attr::reuse_deleted) ? next_free[i] : 0;
        } else {
            rh.status = RecordHeader::status_new;
            rh.link = memo_links.empty() ? 0 : memo_links[i];
        }
        encode_record_header(rh, slot.data());
        const auto data = records.data(i);
        std::memcpy(slot.data() + RecordHeader::size, data.data(),
                    std::min<std::size_t>(data.size(), slot.size() - RecordHeader::size));
        if (decl.attributes & attr::enciphered) cipher(std::span(slot).subspan(RecordHeader::size), key);
        out.put(slot);
    }
    return out.finish();
}

}  // namespace

std::vector<std::string> file_names(const DataFileDeclaration& decl) {
    const std::string base = base_name(decl);
    std::vector<std::string> names{base + ".DAT"};
    if (decl.has_memo()) names.push_back(base + ".MEM");
    for (std::size_t i = 0; i < decl.keys.size(); ++i)
        names.push_back(base + key_extension(static_cast<int>(i + 1), decl.keys[i].is_index));
    return names;
}

std::vector<Entry> key_entries(const DataFileDeclaration& decl, std::size_t key, const RecordSet& records,
                               const runtime::OptionsTable& options) {
    std::vector<Entry> out;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!records.deleted(i))
            out.push_back({build_key_value(decl.keys[key], records.data(i), options), static_cast<std::uint32_t>(i + 1)});
    const std::size_t len = decl.keys[key].length;
    std::sort(out.begin(), out.end(), [len](const Entry& a, const Entry& b) {
        const int c = len ? std::memcmp(a.value.data(), b.value.data(), len) : 0;
        return c != 0 ? c < 0 : a.record < b.record;
    });
    return out;
}

namespace {

bool refuse_existing(const std::string& dir, const std::vector<std::string>& names, std::string& error) {
    for (const auto& n : names) {
        std::error_code ec;
        if (fs::exists(fs::path(dir) / n, ec)) {
            error = "refusing to overwrite " + (fs::path(dir) / n).string() + " (use --force)";
            return true;
        }
    }
    return false;
}

}  // namespace

bool write_files(const std::string& dir, const DataFileDeclaration& decl, const RecordSet& records,
                 const WriteOptions& options, std::string& error) {
    if (records.data_length() != decl.data_length) {
        error = "records do not fit the declaration of " + decl.file_name;
        return false;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        error = "not a directory: " + dir;
        return false;
    }
    const auto names = file_names(decl);
    if (!options.force && refuse_existing(dir, names, error)) return false;
    const runtime::OptionsTable table;
    std::size_t n = 0;
    std::vector<std::uint32_t> links;
    if (decl.has_memo()) {
        File memo((fs::path(dir) / names[1]).string());
        std::uint8_t head[MemoFileHeader::size];
        encode_memo_file_header({}, head);
        memo.put(head, sizeof head);
        links = write_memo(memo, decl, records);
        if (!memo.finish()) {
            error = "cannot write " + names[1];
            return false;
        }
        n = 1;
    }
    if (!write_data((fs::path(dir) / names[0]).string(), decl, records, links, options)) {
        error = "cannot write " + names[0];
        return false;
    }
    for (std::size_t i = 0; i < decl.keys.size(); ++i) {
        const auto& name = names[1 + n + i];
        if (!write_key_file((fs::path(dir) / name).string(), decl, i, records, table)) {
            error = "cannot write " + name;
            return false;
        }
    }
    return true;
}

bool write_list(const std::string& dir, const RecordSet& dbase, const RecordSet& system, const WriteOptions& options,
                std::string& error) {
    if (!options.force) {
        auto names = file_names(dbase_declaration());
        auto more = file_names(system_declaration());
        names.insert(names.end(), more.begin(), more.end());
        if (refuse_existing(dir, names, error)) return false;
    }
    return write_files(dir, dbase_declaration(), dbase, options, error) &&
           write_files(dir, system_declaration(), system, options, error);
}

}  // namespace mklist
