// A small program over the console for end-to-end checks: a coloured box,
// a text field and a date field, then every key's logical code until F10.
// With the argument "keys" it goes straight to the keys.
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/settings.h"
#include "platform/terminal/terminal.h"
#include "runtime/runtime.h"

namespace {

// The demo opens the terminal, puts a Runtime and a Console over it, and draws by two routes: the
// box goes straight into display cells, the texts and fields through the console. Ctrl-C does not
// come out of read_key but is picked up by the break poll, which counts it on row 20. The terminal
// is declared before the runtime and the console, so it outlives both. The end-to-end tests wait
// for the texts, rows and hexadecimal codes shown here, so a change to them must be made there
// too.
void draw_box(platform::Display& d, int top, int left, int bottom, int right,
              std::uint8_t attribute) {
    for (int c = left + 1; c < right; ++c) {
        d.put(top, c, {205, attribute});
        d.put(bottom, c, {205, attribute});
    }
    for (int r = top + 1; r < bottom; ++r) {
        d.put(r, left, {186, attribute});
        d.put(r, right, {186, attribute});
    }
    d.put(top, left, {201, attribute});
    d.put(top, right, {187, attribute});
    d.put(bottom, left, {200, attribute});
    d.put(bottom, right, {188, attribute});
}

// Pads to four upper-case digits, so the letter a (0x61) gives "0061".
std::string hex(int code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(code));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const bool keys_only = argc > 1 && std::string_view(argv[1]) == "keys";
    std::string error;
    auto terminal = platform::Terminal::open({}, error);
    if (!terminal) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 255;
    }
    runtime::Runtime rt(platform::Settings::from_process_environment());
    console::Console con(rt, terminal->display(), terminal->keyboard());
    con.read_environment();
    using values::Descriptor;

    int breaks = 0;
    // The lambda holds terminal, con and breaks by reference, so no poll may run after main's
    // locals are gone.
    rt.set_break_poll([&] {
        if (!terminal->keyboard().take_break()) return;
        ++breaks;
        con.show_value(20, 2, Descriptor::string_constant("BREAK " + std::to_string(breaks)));
    });

    con.set_hue(15, 1, {});
    con.blank_area();
    draw_box(terminal->display(), 1, 1, 3, 80, 0x1B);
    con.set_hue(14, 1, {});
    con.show_value(2, 30, Descriptor::string_constant("Console check"));
    con.set_hue(7, 1, {});

    if (!keys_only) {
        const auto text_picture = values::Picture::string(40);
        const auto date_picture = values::Picture::date(1);
        Descriptor name = Descriptor::make_string(40);
        // A zero date makes the field open as " 0/00/00".
        Descriptor date = Descriptor::make_long(0);
        con.show_value(6, 2, Descriptor::string_constant("Name:"));
        con.enter_field(6, 55, name, text_picture);
        con.show_value(8, 2, Descriptor::string_constant("Date:"));
        con.enter_field(8, 10, date, date_picture);
        // Trailing blanks go, so the closing bracket marks the end of the typed text; leading
        // blanks stay.
        std::string text =
            values::full_text(rt, values::load_value(rt, name, values::Role::source));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        con.show_value(10, 2, Descriptor::string_constant("TEXT=[" + text + "]"));
        con.show_value(11, 2, Descriptor::string_constant("DATE=" + values::value_text(rt, date)));
    }

    con.show_value(13, 2, Descriptor::string_constant("Keys (F10 ends):"));
    for (int n = 1;; ++n) {
        const int code = con.read_key();
        con.show_value(
            14, 2,
            Descriptor::string_constant("KEY " + std::to_string(n) + ": " + hex(code) + "   "));
        // Tested after the line is shown, so F10 reports its own code before the loop ends.
        if (code == console::key::f1 + 9) break;
    }
    con.finish();
    terminal->restore();
    return 0;
}
