// Arbitrary bytes as typed text, plain value text, compiled pictures and
// options tables: text to number, parsing and formatting through every
// picture kind, and assignment into every kind of variable must stay
// inside their buffers and keep their widths.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "values/values.h"

namespace {

// Puts the same bytes to use in several roles: as text for a fixed set of pictures, as an options
// table, as a compiled picture, and as text assigned to each member of a record. The exercise
// function is the common step for pictures, formatting and parsing back and forth while checking
// widths and characters. Pictures, runtime and record are built once and reused, so record
// contents carry over from one input to the next until they are assigned again. A halt of the
// runtime traps just as a failed check does.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Looks at the characters alone, not their order, so 1-2.E passes; an empty string fails, which
// means parsing must give at least one character for any text.
bool plain_number(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'E')) return false;
    return true;
}

const std::vector<values::Picture>& pictures() {
    static const std::vector<values::Picture> all = [] {
        std::vector<values::Picture> p;
        p.push_back(values::Picture::string(1));
        p.push_back(values::Picture::string(40));
        // Odd forms get a slash and even ones a hyphen, so form 1 is tried with / and form 2 with
        // -.
        for (int f = 1; f <= 12; ++f) p.push_back(values::Picture::date(f, f % 2 ? '/' : '-'));
        for (int f = 1; f <= 4; ++f) p.push_back(values::Picture::time(f));
        p.push_back(*values::Picture::pattern("P### ###-####P"));
        p.push_back(*values::Picture::pattern("P<<<<\\P#P"));
        values::NumericLayout n;
        n.integer_digits = 7;
        n.places = 2;
        n.grouping = true;
        p.push_back(values::Picture::numeric(n));
        // The layout keeps its seven digits, two places and grouping from above, so this second
        // numeric picture adds the rest on top of them.
        n.floating = true;
        n.currency = "$";
        n.fill = '*';
        n.trailing_sign = ')';
        n.leading_sign = '(';
        p.push_back(values::Picture::numeric(n));
        values::ScientificLayout s;
        s.integer_digits = 2;
        s.places = 3;
        s.exponent_digits = 2;
        p.push_back(values::Picture::scientific(s));
        return p;
    }();
    return all;
}

runtime::Runtime& rt() {
    static std::unique_ptr<runtime::Runtime> r = [] {
        auto dir = std::filesystem::temp_directory_path().string();
        auto made = std::make_unique<runtime::Runtime>(platform::Settings::defaults(dir));
        made->set_halt_handler([](runtime::Runtime&, const runtime::Halt&) { __builtin_trap(); });
        return made;
    }();
    return *r;
}

// Formats the raw text, then the plain number parsed from it, and both must fill the picture's
// width exactly. The formatted text must itself parse to a plain number. The values are not
// compared with each other, only their widths and characters.
void exercise(const runtime::OptionsTable& options, const values::Picture& p,
              std::string_view text) {
    std::string shown = values::format_picture(options, text, p);
    check(shown.size() == static_cast<std::size_t>(p.width()));
    std::string plain = values::parse_picture(options, text, &p);
    check(plain_number(plain));
    std::string again = values::format_picture(options, plain, p);
    check(again.size() == shown.size());
    check(plain_number(values::parse_picture(options, shown, &p)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)values::text_to_long(text);
    (void)values::text_to_real(text);
    check(plain_number(values::parse_picture(rt().options(), text, nullptr)));

    // The same bytes as an options table: month names and marks of any content.
    runtime::OptionsTable fuzzed;
    // Input beyond the table's size is cut off; a shorter one is passed at its own length.
    fuzzed.replace(
        std::span<const std::uint8_t>(data, std::min(size, runtime::OptionsTable::size)));
    for (const values::Picture& p : pictures()) {
        exercise(rt().options(), p, text);
        // The text is fixed here, so what varies between inputs is the table; the other kinds of
        // picture are not run with it.
        if (p.kind() == values::PictureKind::date || p.kind() == values::PictureKind::time)
            exercise(fuzzed, p, "32513");
    }

    // The same bytes as a compiled picture, the rest as its text.
    if (auto p = values::Picture::decode(std::span<const std::uint8_t>(data, size))) {
        // A compiled picture takes its header and two bytes for each position, so a width of 10
        // uses 20 bytes after the header. The minimum keeps the start within the text, as substr
        // throws when it lies past the end.
        std::size_t used = std::min(
            size, values::Picture::header_size + 2u * static_cast<std::size_t>(p->width()));
        exercise(rt().options(), *p, text.substr(used));
        // These bytes overlap the compiled picture itself, so there is text to format even when
        // nothing follows it.
        exercise(rt().options(), *p, text.substr(0, 20));
    }

    // Into every kind of variable and back out as text and numbers.
    static const values::Descriptor record = [] {
        using F = values::FieldLayout;
        auto pattern =
            std::make_shared<const values::Picture>(*values::Picture::pattern("P### ###-####P"));
        auto date = std::make_shared<const values::Picture>(values::Picture::date(1, '/'));
        // The fields lie end to end: the string fills 0 to 11, the long starts at 12, the short at
        // 16, the byte at 18 and the eight-byte real at 19, which puts the decimal at 27. A
        // changed width moves all later offsets.
        return values::Descriptor::make_record(
            {F::string_field(0, 12), F::long_field(12), F::short_field(16), F::byte_field(18),
             F::real_field(19), F::decimal_field(27, 5, 3), F::picture_field(32, pattern),
             F::picture_field(44, date)});
    }();
    auto& r = rt();
    auto members = record.flat_members();
    // Every member is filled from the input before the pairs below are compared. The assignments
    // in that loop change members as it goes, so later pairs meet values converted from other
    // types, and each member is also paired with itself.
    for (const values::Descriptor& m : members) values::assign_text(r, text, m);
    for (const values::Descriptor& a : members) {
        (void)values::value_text(r, a);
        (void)values::value_truth(r, a);
        for (const values::Descriptor& b : members) {
            int c = values::compare_values(r, a, b);
            check(c >= -1 && c <= 1);
            values::assign_value(r, a, b);
        }
    }
    // The last argument runs through -1, 0 and 1 with the input's size; a size of 5 gives 2 - 1 =
    // 1.
    values::clear_value(r, record, static_cast<int>(size % 3) - 1);
    return 0;
}
