// Any OPTIONS.CTL, loaded through the file services, must leave a table whose
// readers stay inside their slots and whose case mapping never yields a
// terminator or maps a non-letter; path forming must survive its mapping.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos_files.h"
#include "runtime/options.h"

namespace {

// Writes each input as OPTIONS.CTL into a temporary directory that serves the whole process, loads
// it into a fresh table and has check_table try that table's readers and case mapping. The same
// bytes then serve a second time as text for upper and skip_to_letter, and as a path qualified
// through the table's mapping. A failed check traps, so the run stops at the input that broke the
// rule.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

const std::string& work_dir() {
    static const std::string dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kavfuzz-options-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

void check_table(const runtime::OptionsTable& t) {
    const std::size_t slots[] = {
        runtime::OptionsTable::upper_offset,   runtime::OptionsTable::lower_offset,
        runtime::OptionsTable::action_label,   runtime::OptionsTable::device_heading,
        runtime::OptionsTable::answer_letters, runtime::OptionsTable::help_no_topic,
        runtime::OptionsTable::am_mark,        runtime::OptionsTable::pm_mark};
    for (std::size_t off : slots) {
        auto text = t.text(off);
        // A text that runs up to the table's last byte ends exactly at this bound, hence <= and
        // not <.
        check(reinterpret_cast<const std::uint8_t*>(text.data()) + text.size() <=
              t.bytes().data() + t.bytes().size());
        check(text.find('\0') == std::string_view::npos);
    }
    check(t.text(runtime::OptionsTable::pm_mark).size() <= 3);
    // Months 0 and 13 lie just outside the calendar, and must still give a text within the slot's
    // width.
    for (int m = 0; m <= 13; ++m) {
        check(t.month_abbrev(m).size() <= runtime::OptionsTable::month_abbrev_width);
        check(t.month_name(m).size() <= runtime::OptionsTable::month_name_width);
    }
    check(!t.is_letter(0) && t.to_upper(0) == 0 && t.to_lower(0) == 0);
    for (int i = 1; i < 256; ++i) {
        auto b = static_cast<std::uint8_t>(i);
        check(t.to_upper(b) != 0 && t.to_lower(b) != 0);
        // A letter may map to any letter, so upper and lower need not undo each other; a
        // non-letter must map to itself both ways.
        if (!t.is_letter(b))
            check(t.to_upper(b) == b && t.to_lower(b) == b);
        else
            check(t.is_letter(t.to_upper(b)) && t.is_letter(t.to_lower(b)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = work_dir();
    {
        // The inner block closes the stream, so the bytes are written out before load_options
        // reads the file; trunc drops what a longer earlier input left.
        std::ofstream out(dir + "/OPTIONS.CTL", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::DosFiles dos(platform::Settings::defaults(dir));
    runtime::OptionsTable table;
    runtime::load_options(dos, table);
    check_table(table);
    // Only a complete table behind a valid header switches collation on.
    bool valid_header =
        size >= 4 && data[0] == 0x86 && data[1] == 0xA7 && data[2] == 0 && data[3] == 0;
    // One byte short of header plus table leaves collation off, while a longer file still counts
    // as complete.
    check(table.collation_loaded() == (valid_header && size >= 4 + runtime::OptionsTable::size));

    std::string_view text(reinterpret_cast<const char*>(data), size);
    check(table.upper(text).size() == size);
    auto rest = table.skip_to_letter(text);
    // The text may hold no letter at all, so front is read only when something is left.
    check(rest.empty() || table.is_letter(static_cast<std::uint8_t>(rest.front())));
    // Path forming upper-cases through whatever table was loaded.
    std::string qualified;
    dos.qualify(
        text, [&](std::uint8_t b) { return table.to_upper(b); }, qualified);
    return 0;
}
