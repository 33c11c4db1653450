// The list builder's record sets, fields and synthetic data.
#include "mklist/mklist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "datafile/bytes.h"
#include "datafile/formats.h"
#include "datafile/key_value.h"
#include "platform/little_endian.h"
#include "values/picture.h"

namespace mklist {

using namespace datafile;

// ---- RecordSet ----------------------------------------------------------------

std::span<std::uint8_t> RecordSet::add(bool deleted, std::string memo) {
    // The records lie one after another in data_, with deleted_ and memo_index_ growing in step.
    // Growing may move the storage, so the span returned here is good only until the next add.
    data_.resize(data_.size() + length_, std::uint8_t{' '});
    deleted_.push_back(deleted ? 1 : 0);
    // 0 stands for no memo; any other value is a place in memos_ counted from 1.
    memo_index_.push_back(0);
    if (!memo.empty()) set_memo(size() - 1, std::move(memo));
    return data(size() - 1);
}

const std::string& RecordSet::memo(std::size_t i) const {
    // A reference is returned, so a record without a memo needs an empty string that outlives the
    // call.
    static const std::string none;
    return memo_index_[i] ? memos_[memo_index_[i] - 1] : none;
}

void RecordSet::set_memo(std::size_t i, std::string memo) {
    // A record that already has a memo keeps its place in memos_, and the text there is replaced,
    // even by an empty one.
    if (memo_index_[i]) {
        memos_[memo_index_[i] - 1] = std::move(memo);
        return;
    }
    memos_.push_back(std::move(memo));
    // Taken after the push, the size is the new memo's place counted from 1: the first memo gets 1
    // and is read back from memos_[0].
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
    // Text that cannot be read as a pattern leaves the digits as they are.
    return p ? values::format_picture(options, digits, *p) : std::string(digits);
}

std::int32_t date_serial(int year, int month, int day) {
    // The arguments change order here: year, month, day come in, and month, day, year go on.
    return values::date_to_serial(month, day, year);
}

const FieldDescription* field_named(const DataFileDeclaration& decl, std::string_view name) {
    for (const auto& fd : decl.fields) {
        std::string_view n = fd.name;
        // Names are compared without the part up to the first colon, so "DATSNT" finds
        // "DBA:DATSNT". Case matters, the first match wins, and the pointer is into `decl`, which
        // must outlive it.
        if (auto colon = n.find(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
        if (n == name) return &fd;
    }
    return nullptr;
}

bool store_field(const DataFileDeclaration& decl, std::span<std::uint8_t> record,
                 const FieldDescription& f, std::string_view text) {
    // Refused before anything is written if the field would reach past the end of the record.
    if (static_cast<std::size_t>(f.offset) + f.length > record.size()) return false;
    const std::span<std::uint8_t> field = record.subspan(f.offset, f.length);
    if (f.type == field_type::LONG) {
        std::string t(text);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        while (!t.empty() && t.front() == ' ') t.erase(t.begin());
        long long v = 0;
        // Blank text is stored as 0. Text with anything after the number, or a value outside 32
        // bits, returns false and leaves the record as it was.
        if (!t.empty()) {
            char* end = nullptr;
            v = std::strtoll(t.c_str(), &end, 10);
            if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
        }
        // Stored as four bytes, lowest first, negative numbers in two's complement: -1 becomes
        // four bytes of FF.
        platform::encode_u32le_at(record, f.offset,
                                  static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
        return true;
    }
    // Text exactly as wide as the field is taken to be formatted already and stored unchanged.
    // Otherwise only its digits go through the pattern, so "212-555-0100" is formatted from
    // 2125550100. Text without digits is stored as plain text below.
    if (f.type == field_type::PICTURE_STRING && f.picture >= 1 &&
        f.picture <= decl.pictures.size() && text.size() != f.length) {
        std::string digits;
        for (char c : text)
            if (c >= '0' && c <= '9') digits += c;
        if (!digits.empty()) {
            store_text(field, format_pattern(decl.pictures[f.picture - 1].text, digits));
            return true;
        }
    }
    store_text(field, text);
    return true;
}

bool set_field(const DataFileDeclaration& decl, std::span<std::uint8_t> record,
               std::string_view name, std::string_view text) {
    const FieldDescription* f = field_named(decl, name);
    // False if no field has this name, as well as when the value is refused.
    return f && store_field(decl, record, *f, text);
}

// ---- synthetic data -----------------------------------------------------------

namespace {

// The whole sequence follows from `state`, so the same start gives the same values on every
// platform.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // `n` must not be 0, as it is the divisor.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[below(N)];
    }
    std::string digits(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
        return s;
    }
};

constexpr const char* first_names[] = {
    "JOHN", "MARY",  "ROBERT", "LINDA", "JAMES",  "SUSAN", "DAVID", "KAREN", "PAUL",  "NANCY",
    "MARK", "BETTY", "GEORGE", "HELEN", "EDWARD", "RUTH",  "Peter", "Anne",  "frank", "carol"};
constexpr const char* last_names[] = {"SMITH",  "JOHNSON", "WILLIAMS", "BROWN",    "JONES",
                                      "MILLER", "DAVIS",   "WILSON",   "ANDERSON", "TAYLOR",
                                      "THOMAS", "MOORE",   "MARTIN",   "JACKSON",  "THOMPSON",
                                      "WHITE",  "Harris",  "Clark",    "lewis",    "Walker"};
constexpr const char* streets[] = {"MAIN", "OAK",  "PINE",       "MAPLE", "CEDAR", "ELM",
                                   "LAKE", "HILL", "WASHINGTON", "PARK",  "RIVER", "CHURCH"};
constexpr const char* suffixes[] = {"ST", "AVE", "RD", "BLVD", "LN", "DR", "CT"};
constexpr const char* cities[] = {"SPRINGFIELD", "RIVERSIDE",  "FRANKLIN",  "GREENVILLE",
                                  "BRISTOL",     "CLINTON",    "FAIRVIEW",  "SALEM",
                                  "MADISON",     "GEORGETOWN", "ARLINGTON", "ASHLAND"};
constexpr const char* states[] = {"NY", "CA", "TX", "FL", "IL", "PA",
                                  "OH", "GA", "NC", "MI", "NJ", "VA"};
// The empty entry leaves the field blank in some of the records.
constexpr const char* media[] = {"AB", "TV", "RAD", "MAG", "NEWS", "DM", "WEB", ""};
constexpr const char* freqs[] = {"W", "M", "D", "Q", "A", ""};
constexpr const char* followups[] = {"CALL", "MAIL", "FAX", "NONE", "VISIT", ""};
constexpr const char* words[] = {"customer", "asked", "for",  "a",     "new",     "catalog",
                                 "and",      "price", "list", "call",  "back",    "after",
                                 "the",      "first", "of",   "month", "prefers", "fax"};

std::string memo_text(Random& r, std::size_t blocks) {
    std::string s;
    // The length falls between one character into the last block and the end of that block, so the
    // text takes exactly `blocks` blocks. For 2 it is from text_length + 1 to twice text_length.
    // `blocks` must be at least 1, or the subtraction would wrap round.
    const std::size_t target =
        (blocks - 1) * MemoBlock::text_length + 1 + r.below(MemoBlock::text_length);
    while (s.size() < target) {
        if (!s.empty()) s += ' ';
        s += r.pick(words);
    }
    // The loop overshoots by up to a word, so the last word may be cut short.
    s.resize(target);
    return s;
}

}  // namespace

SyntheticRecords::SyntheticRecords(std::uint64_t seed) : state_(seed * 0x2545F4914F6CDD1Dull + 1) {}

// Every draw moves the generator on, so adding, removing or reordering one changes all later
// values for the same seed.
void SyntheticRecords::next(std::span<std::uint8_t> rec, bool& deleted, std::string& memo) {
    const auto& d = dbase_declaration();
    // The fields by name, looked up once rather than per record.
    static const auto named = [&d] {
        std::vector<std::pair<std::string_view, const FieldDescription*>> fields;
        for (const char* n : {"NAME", "ADD", "CITY", "ST", "ZIP", "PHN", "FAX", "U1", "U2", "U3",
                              "U4", "DATSNT", "FC", "GEN", "FST", "LST"})
            fields.emplace_back(n, field_named(d, n));
        return fields;
    }();
    auto set = [&](std::string_view name, std::string_view text) {
        // A name not in the list above is passed over silently, so a new field has to be added
        // there too. It must also exist in the declaration, because the pointer is used without a
        // test.
        for (const auto& [n, field] : named)
            if (name == n) {
                store_field(d, rec, *field, text);
                return;
            }
    };
    // The generator runs on a local copy, which is written back at the end.
    Random r{state_};
    char buf[64];
    std::fill(rec.begin(), rec.end(), std::uint8_t{' '});
    // One record in forty, on average, is marked deleted.
    deleted = r.below(40) == 0;
    const char* first = r.pick(first_names);
    const char* last = r.pick(last_names);
    std::snprintf(buf, sizeof buf, "%s %s", last, first);
    set("NAME", buf);
    // One draw after another, in an order of their own: the order in which
    // a call's arguments are worked out is the compiler's to choose.
    const char* suffix = r.pick(suffixes);
    const char* street = r.pick(streets);
    const auto number = static_cast<unsigned>(1 + r.below(9999));
    std::snprintf(buf, sizeof buf, "%u %s %s", number, street, suffix);
    set("ADD", buf);
    set("CITY", r.pick(cities));
    set("ST", r.pick(states));
    if (r.below(20) != 0) set("ZIP", r.digits(5));
    set("PHN", r.digits(10));
    if (r.below(3) != 0) set("FAX", r.digits(10));
    set("U1", r.pick(media));
    set("U2", std::to_string(r.below(5) == 0 ? 0 : 50 * r.below(200)));
    set("U3", r.pick(freqs));
    set("U4", r.below(2) ? r.digits(3) : "");
    const int year = 1985 + static_cast<int>(r.below(12));
    int serial = 0;
    // About one record in six keeps the serial 0 and makes no draws for day and month. Days stop
    // at 28 so that they exist in every month.
    if (r.below(6) != 0) {
        const int day = 1 + static_cast<int>(r.below(28));
        const int month = 1 + static_cast<int>(r.below(12));
        serial = date_serial(year, month, day);
    }
    set("DATSNT", std::to_string(serial));
    set("FC", r.pick(followups));
    set("GEN", r.below(2) ? "M" : "F");
    set("FST", first);
    set("LST", last);
    // The caller reuses the string, so it is emptied first. About one record in eight then gets a
    // memo of one to five blocks.
    memo.clear();
    if (r.below(8) == 0) memo = memo_text(r, 1 + r.below(5));
    // Without this, every call would produce the same record again.
    state_ = r.state;
}

RecordSet synthetic_list(std::size_t n, std::uint64_t seed) {
    RecordSet list(dbase_declaration().data_length);
    list.reserve(n);
    SyntheticRecords source(seed);
    bool deleted = false;
    std::string memo;
    for (std::size_t i = 0; i < n; ++i) {
        // The span is filled before the next add, and the deleted mark and the memo are set
        // afterwards, because next() decides them only while it fills the record.
        auto rec = list.add();
        source.next(rec, deleted, memo);
        list.set_deleted(i, deleted);
        if (!memo.empty()) list.set_memo(i, memo);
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

std::vector<Entry> key_entries(const DataFileDeclaration& decl, std::size_t key,
                               const RecordSet& records, const runtime::OptionsTable& options) {
    std::vector<Entry> out;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!records.deleted(i))
            out.push_back({build_key_value(decl.keys[key], records.data(i), options),
                           static_cast<std::uint32_t>(i + 1)});
    const std::size_t len = decl.keys[key].length;
    // Keys are ordered by their bytes as unsigned values, and equal keys by record number, which
    // makes the order the same on every run: equal values at records 7 and 3 come out as 3, 7.
    std::sort(out.begin(), out.end(), [len](const Entry& a, const Entry& b) {
        const int c = len ? std::memcmp(a.value.data(), b.value.data(), len) : 0;
        return c != 0 ? c < 0 : a.record < b.record;
    });
    return out;
}

}  // namespace mklist
