// Data file names and their companions' extensions.
#include "datafile/path.h"

namespace datafile {

namespace {

// Bytes from 128 up are turned away before the options table is asked, so a letter it lists in
// that half still cannot appear in a name.
bool name_char(std::uint8_t c, const runtime::OptionsTable& options) {
    if (c >= 128) return false;
    if (options.is_letter(c) || (c >= '0' && c <= '9')) return true;
    static constexpr std::string_view extra = "@!#$%&'()-_`{}";
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_component(std::string_view c, bool last, const runtime::OptionsTable& options) {
    // "." and ".." can only lead on to a further component; neither can be the file itself.
    if (c == "." || c == "..") return !last;
    const auto dot = c.find('.');
    // The split is at the first period. A second one stays in the extension, where name_char
    // refuses it, so "A.B.C" fails while "A." passes with an empty extension.
    const std::string_view base = c.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : c.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    for (char ch : base)
        if (!name_char(static_cast<std::uint8_t>(ch), options)) return false;
    for (char ch : ext)
        if (!name_char(static_cast<std::uint8_t>(ch), options)) return false;
    return true;
}

// The colon counts as a separator, so for "C:FILE" the result is 2. Callers search for a period
// from here, which keeps one in a directory name from passing for the extension's.
std::size_t last_component_start(std::string_view s) {
    const auto sep = s.find_last_of("\\/:");
    return sep == std::string_view::npos ? 0 : sep + 1;
}

}  // namespace

bool valid_name(std::string_view name, const runtime::OptionsTable& options) {
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    const auto blank = name.find(' ');
    if (blank != std::string_view::npos) {
        // Blanks may only end the name: "A B" is refused, "AB  " is cut to "AB".
        if (name.find_first_not_of(' ', blank) != std::string_view::npos) return false;
        name = name.substr(0, blank);
    }
    if (name.size() >= 2 && name[1] == ':') {
        if (!options.is_letter(static_cast<std::uint8_t>(name[0])) ||
            static_cast<std::uint8_t>(name[0]) >= 128)
            return false;
        name.remove_prefix(2);
    }
    // Only one leading separator is dropped; a second leaves an empty component, which
    // valid_component refuses.
    if (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
    if (name.empty()) return false;
    while (true) {
        const auto sep = name.find_first_of("\\/");
        const bool last = sep == std::string_view::npos;
        if (!valid_component(name.substr(0, sep), last, options)) return false;
        if (last) return true;
        name.remove_prefix(sep + 1);
        if (name.empty()) return false;  // trailing separator
    }
}

// The comparisons are with capitals only, so the path must already be upper case, as form_path's
// is after qualify.
bool reserved_extension(std::string_view q) {
    const auto start = last_component_start(q);
    const auto dot = q.find('.', start);
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = q.substr(dot + 1);
    if (ext == "DAT") return false;
    if (ext == "MEM" || ext == "M00" || ext == "LOG" || ext == "T00") return true;
    return ext.size() == 3 && (ext[0] == 'K' || ext[0] == 'I') && ext[1] >= '0' && ext[1] <= '9' &&
           ext[2] >= '1' && ext[2] <= '9';
}

FormedPath form_path(runtime::Runtime& rt, std::string_view declared) {
    FormedPath out;
    if (declared.size() > 255) declared = declared.substr(0, 255);
    while (!declared.empty() && declared.back() == ' ') declared.remove_suffix(1);
    out.name = std::string(declared);
    // An empty or blank declaration becomes ".DAT" here and then fails valid_name for its empty
    // base. "FILE." has its period and gets nothing added.
    if (out.name.find('.', last_component_start(out.name)) == std::string::npos) out.name += ".DAT";
    if (!valid_name(out.name, rt.options())) {
        out.error = runtime::error::invalid_filename;
        return out;
    }
    // Leading blanks stay in out.name but are kept from qualify.
    std::string_view trimmed = out.name;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    const auto& options = rt.options();
    out.error = rt.dos().qualify(
        trimmed, [&options](std::uint8_t b) { return options.to_upper(b); }, out.path);
    if (out.error != 0) return out;
    if (reserved_extension(out.path)) out.error = runtime::error::invalid_file_extension;
    return out;
}

std::string with_extension(std::string_view path, std::string_view ext) {
    const auto start = last_component_start(path);
    const auto dot = path.find('.', start);
    // Without a period, dot is npos and the whole path is kept, so `ext` is simply appended.
    std::string out(path.substr(0, dot));
    out += ext;
    return out;
}

// For example, 46 gives 1 and 10, hence ".K1A"; 255 gives 7 and 3, hence ".K73".
std::string key_extension(int n, bool index) {
    auto digit = [](int d) { return static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10)); };
    std::string ext = index ? ".I" : ".K";
    ext += digit(n / 36);
    ext += digit(n % 36);
    return ext;
}

}  // namespace datafile
