// A small program for the end-to-end tests of the trap screens. It starts
// and ends through run_program as the exports do, and KAV_STOP_DEMO picks
// what it does in between:
//   field   a 20-character field on row 3, then TEXT=[...] on row 20
//   stop    the stop screen for FILE NOT FOUND, then WENT ON on row 20
//   halt    two files open, then a halt with code 36
//   device  one line to PRN, then WRITE=<DOS error> on row 20
// Each case but the halt ends after one more key.
#include <array>
#include <cstdlib>
#include <string>

#include "console/program.h"
#include "console/stop_screen.h"
#include "values/picture.h"
#include "values/values.h"

namespace {

using values::Descriptor;

void show(console::Console& c, int row, int column, const std::string& text) {
    c.show_value(row, column, Descriptor::string_constant(text));
    c.display().flush();
}

void field(console::Console& c) {
    std::array<std::uint8_t, 20> text{};
    text.fill(' ');
    const Descriptor var = Descriptor::string_var(text);
    show(c, 3, 5, "Name:");
    c.enter_field(3, 11, var, values::Picture::string(20));
    std::string typed(text.begin(), text.end());
    while (!typed.empty() && typed.back() == ' ') typed.pop_back();
    show(c, 20, 1, "TEXT=[" + typed + "]");
}

// Opens a file and registers it as the statements do.
void open_registered(runtime::Runtime& rt, std::string_view name, runtime::FileKind kind) {
    platform::Handle h = 0;
    if (rt.dos().create(name, 0, h) != 0) return;
    std::string path;
    rt.dos().qualify(
        name, [&](std::uint8_t b) { return rt.options().to_upper(b); }, path);
    rt.registry().add({path, kind, h, nullptr});
}

void halt(console::Console& c, runtime::Runtime& rt) {
    open_registered(rt, "FIRST.TXT", runtime::FileKind::DOS);
    open_registered(rt, "SECOND.DAT", runtime::FileKind::FILE);
    show(c, 20, 1, "HALTING");
    std::string path;
    rt.dos().qualify(
        "SECOND.DAT", [&](std::uint8_t b) { return rt.options().to_upper(b); }, path);
    rt.halt(runtime::error::invalid_data_file, path);
}

void device(console::Console& c, runtime::Runtime& rt) {
    show(c, 20, 1, "PRINTING");
    platform::Handle h = 0;
    std::uint16_t r = rt.dos().open("PRN", platform::access_write, h);
    if (r == 0) {
        const std::string line = "HELLO\r\n";
        std::size_t n = 0;
        r = rt.dos().write(h, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, n);
        rt.dos().close(h);
    }
    show(c, 20, 1, "WRITE=" + std::to_string(r) + "  ");
}

}  // namespace

int main(int argc, char** argv) {
    const char* chosen = std::getenv("KAV_STOP_DEMO");
    const std::string mode = chosen ? chosen : "field";
    const console::ProgramAbout about{"kav_stop_demo", "usage: kav_stop_demo\n"};
    return console::run_program(argc, argv, about, [&](console::Program& p) {
        console::Console& c = p.console();
        c.set_hue(7, 1, std::nullopt);
        c.blank_area();
        if (mode == "field") {
            field(c);
        } else if (mode == "stop") {
            console::stop_run(p.traps(), "FILE NOT FOUND");
            show(c, 20, 1, "WENT ON");
        } else if (mode == "halt") {
            halt(c, p.runtime());
        } else if (mode == "device") {
            device(c, p.runtime());
        }
        c.read_key();
    });
}
