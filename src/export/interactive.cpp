// The export run on the screen.
#include "export/interactive.h"

#include <array>
#include <vector>

#include "datafile/datafile.h"
#include "values/picture.h"

namespace exportrun {

namespace {

using values::Descriptor;
using values::Picture;

// The table is built once, on the first call, and holds widths 1 to 80, so width 7 is entry 6. The
// width is not checked: callers must stay within 1 to 80. The returned reference stays valid
// because the table never changes afterwards.
const Picture& string_picture(int width) {
    static const auto pictures = [] {
        std::vector<Picture> p;
        for (int w = 1; w <= 80; ++w) p.push_back(Picture::string(w));
        return p;
    }();
    return pictures[static_cast<std::size_t>(width - 1)];
}

// A width of 0 passes no picture at all, so string_picture is never asked for an entry below its
// first.
void show(console::Console& c, int row, int column, std::string_view text, int width = 0) {
    c.show_value(row, column, Descriptor::string_constant(text),
                 width > 0 ? &string_picture(width) : nullptr);
}

// The pointer to member names a variable without needing a RunVariables object, so the table can
// be constant and the run applies it to the caller's variables.
struct Selection {
    int row;
    std::string_view prompt;
    Descriptor RunVariables::*variable;
    int width;  // 0: the date picture
};
// Table order is the order of entry. Each width repeats the string length declared in
// RunVariables; date_sent is a long, so its 0 selects the date picture instead.
constexpr std::array<Selection, 8> selection_fields = {{
    {5, "Enter Beginning Zip Code: ", &RunVariables::begin_zip, 7},
    {6, "Enter Ending Zip Code: ", &RunVariables::end_zip, 7},
    {7, "Enter Date Sent: ", &RunVariables::date_sent, 0},
    {8, "Enter Media Code: ", &RunVariables::media_code, 4},
    {9, "Enter Circulation: ", &RunVariables::circulation, 6},
    {10, "Enter Freq Code: ", &RunVariables::freq_code, 2},
    {11, "Enter User 4 Code: ", &RunVariables::user4_code, 5},
    {12, "Enter Follow Up Code: ", &RunVariables::follow_up_code, 10},
}};
// A prompt fills columns 5 to 34 (5 + 30 = 35), so the field starts directly after it. Change the
// three together.
constexpr int prompt_column = 5, prompt_width = 30, field_column = 35;

// The screens the scan asks for.
class ScreenHost : public RunHost {
  public:
    // Only references are kept, so the traps and their console must outlive the host.
    explicit ScreenHost(console::Traps& traps) : traps_(traps), c_(traps.console()) {}

    void stop(std::string_view reason) override { console::stop_run(traps_, reason); }

    // From here on the run draws in the colours of row 25 column 1, swapped.
    void output_prepared() override {
        // The colours come from the return values; the two pops below discard what the two reads
        // leave with the runtime.
        const std::int32_t background = c_.background_at(25, 1);
        const std::int32_t foreground = c_.foreground_at(25, 1);
        values::pop_long(c_.runtime());
        values::pop_long(c_.runtime());
        // The old background becomes the foreground. The old foreground is cut to 0 to 7 to serve
        // as background: 7 stays 7, 14 becomes 6.
        c_.set_hue(background, foreground & 7, std::nullopt);
    }

    // The operator sees that the run is at work, since the scan may take long.
    void scanning() override {
        // The flush matters because progress is not overridden here: nothing else is drawn while
        // records are read normally.
        c_.blank_area();
        show(c_, 8, 10, screen::converting);
        show(c_, 9, 10, screen::patience);
        c_.display().flush();
    }

    // The screens end the run themselves (a signal, the stop screen's
    // Esc): the scan is never asked to end, so it need not ask.
    bool end_changes_only_when_told() const override { return true; }

  private:
    console::Traps& traps_;
    console::Console& c_;
};

}  // namespace

// Only A to Z change, whatever the locale, so "KAV2FX" gives "kav2fx" with its digit kept.
std::string program_name(const Configuration& config) {
    std::string name = config.program;
    for (char& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return name;
}

std::string usage(const Configuration& config) {
    const std::string name = program_name(config);
    const std::string_view what =
        config.fax_test ? "the name and fax number of every selected record that has a fax number"
                        : "the name, street, city, state and zip code of every selected record";
    return "usage: " + name +
           "\n"
           "Exports " +
           std::string(what) +
           "\n"
           "of the mailing list in the working directory (DBASE.DAT with its memo and key\n"
           "files, SYSTEM.DAT) to a comma-delimited file. The output file's name and the\n"
           "selections are typed on the screen; it needs a terminal of 80 x 25 or more.\n"
           "\n"
           "  --help, --version   this text, or the version, instead of the screens\n"
           "\n"
           "Keys: Enter or Down accepts a field, Up leaves it as it was, Esc undoes the\n"
           "typing; Ctrl-C brings the stop screen (Esc ends the program, Enter goes on).\n"
           "Settings: OPTIONS.CTL, NOLOCKS, NO_COLOR, KAV_DRIVE_x, KAV_DEVICE_x.\n"
           "\n"
           "Exit codes: 0 done or ended by the operator, 255 a halt (report appended to\n"
           "RUNTIME.DMP) or a terminal it cannot use, 128 + N when signal N (SIGTERM,\n"
           "SIGHUP) ended it after writing the lines gathered so far.\n";
}

ScanSummary run_interactive(console::Traps& traps, const Configuration& config,
                            RunVariables& vars) {
    console::Console& c = traps.console();
    runtime::Runtime& rt = c.runtime();

    // Record 1 of SYSTEM, opening it on demand; the file stays open.
    datafile::DataFile system(datafile::system_declaration());
    datafile::GET(rt, system, 1);

    // The file-name screen.
    c.set_hue(7, 1, 4);
    // Row 25 takes the colours just set; ScreenHost::output_prepared reads them back from its
    // first column, so this must come before the scan.
    c.paint_area(25, 1, 1, 80);
    c.blank_area();
    show(c, 1, 1, screen::title);
    show(c, 3, 5, screen::name_prompt);
    show(c, 4, 5, screen::path_hint, 23);
    // The scan gets no output_path, so the name typed here decides where the output goes.
    c.enter_field(3, 55, vars.output_name, string_picture(40));

    // The selection screen.
    c.blank_area();
    show(c, 1, 30, screen::selections_title, 80);
    for (const Selection& s : selection_fields) {
        show(c, s.row, prompt_column, s.prompt, prompt_width);
        c.enter_field(s.row, field_column, vars.*s.variable,
                      s.width ? string_picture(s.width) : date_picture());
    }

    // The opening screen, then the scan with its own screens.
    c.blank_area();
    show(c, 1, 1, screen::opening);
    c.display().flush();
    ScreenHost host(traps);
    // Both files are closed when this returns, so the completion screen reports a finished result.
    const ScanSummary summary = scan_and_write(rt, config, vars, host);

    // The completion screen and its one-character field.
    c.blank_area();
    // The second branch also covers a file that was created but did not receive every line.
    if (summary.output_ok) {
        show(c, 15, 5, screen::created, 28);
        // The text's 28 columns run from 5 to 32, so the name at 30 must be drawn after it.
        c.show_value(15, screen::created_name_column, vars.output_name, &string_picture(40));
    } else {
        show(c, 15, 5, screen::not_created, 28);
        c.show_value(15, screen::not_created_name_column, vars.output_name, &string_picture(40));
    }
    show(c, 16, 5, screen::any_key, 20);
    // Waiting for this entry keeps the result on the screen; the reply itself is not examined
    // here.
    c.enter_field(16, 55, vars.key_reply, string_picture(1));
    return summary;
}

}  // namespace exportrun
