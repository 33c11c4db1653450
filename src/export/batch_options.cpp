// kav2csv's command line: its options, their checks and its usage text.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "export/batch.h"
#include "platform/command_line.h"

namespace exportrun {

namespace {

// Turns the argument list into BatchOptions in one pass. These ids go to the parser through
// option_specs and come back with each parsed option, where parse_batch_arguments switches on
// them. The ids from selection up to encoding, 2 to 9, stand for the eight rows of
// selection_options. The parser's own error is returned first, then the first value that fails its
// check, then a fault in the operands; an empty string means success.
enum Option {
    output,
    directory,
    selection,  // + the index into selection_options
    encoding = selection + 8,
    header,
    wait,
    quiet,
    json,
    help,
    version,
};

// The member pointers let one branch of the parser check and store whichever selection was given,
// with no case for each.
struct SelectionOption {
    std::string_view name;
    std::string SelectionTexts::*text;
    values::Descriptor RunVariables::*variable;  // whose length bounds the text; null: no bound
};
// A row's position is part of its id: media-code is row 3, so its id is 5. A ninth row would take
// the id of encoding unless the gap of 8 in Option grows with it.
constexpr SelectionOption selection_options[] = {
    {"begin-zip", &SelectionTexts::begin_zip, &RunVariables::begin_zip},
    {"end-zip", &SelectionTexts::end_zip, &RunVariables::end_zip},
    // The date is read through its picture, not stored as typed.
    {"date-sent", &SelectionTexts::date_sent, nullptr},
    {"media-code", &SelectionTexts::media_code, &RunVariables::media_code},
    {"circulation", &SelectionTexts::circulation, &RunVariables::circulation},
    {"freq-code", &SelectionTexts::freq_code, &RunVariables::freq_code},
    {"user4-code", &SelectionTexts::user4_code, &RunVariables::user4_code},
    {"follow-up-code", &SelectionTexts::follow_up_code, &RunVariables::follow_up_code},
};

std::vector<platform::OptionSpec> option_specs() {
    std::vector<platform::OptionSpec> specs = {
        {output, "output", 'o', true},   {directory, "directory", 'C', true},
        {encoding, "encoding", 0, true}, {header, "header", 0, false},
        {wait, "wait", 0, true},         {quiet, "quiet", 'q', false},
        {json, "json", 0, false},        {help, "help", 'h', false},
        {version, "version", 0, false},
    };
    for (std::size_t i = 0; i < std::size(selection_options); ++i)
        specs.push_back({selection + static_cast<int>(i), selection_options[i].name, 0, true});
    return specs;
}

// A field keeps what fits; a script must hear that its value does not.
std::string check_selection(const SelectionOption& s, const std::string& text) {
    if (!s.variable) return {};
    // Made once and read only for the lengths of its fields; the run's own variables are not
    // touched here.
    static const RunVariables fields;
    const std::size_t length = (fields.*s.variable).length();
    // Trailing blanks don't count towards the length, so a five-character field takes "12345  ".
    // Text that is empty or all blanks finds nothing and uses 0 characters.
    const std::size_t end = text.find_last_not_of(' ');
    const std::size_t used = end == std::string::npos ? 0 : end + 1;
    if (used <= length) return {};
    return "--" + std::string(s.name) + ": '" + text + "' is longer than the field's " +
           std::to_string(length) + " characters";
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Stores the lower-case listed name, not the text as typed, because LineEncoder::make compares
// names exactly: "UTF8" becomes "utf8", then "utf-8". An unknown name leaves `into` unchanged.
std::string take_encoding(const std::string& value, std::string& into) {
    std::string name = lower(value);
    if (name == "utf8") name = "utf-8";
    for (const std::string_view known : output_encoding_names()) {
        if (name == known) {
            into = name;
            return {};
        }
    }
    std::string list;
    for (const std::string_view known : output_encoding_names())
        list += (list.empty() ? "" : ", ") + std::string(known);
    return "--encoding: unknown encoding '" + value + "' (one of " + list + ")";
}

std::string take_seconds(const std::string& value, double& into) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // strtod alone would let several of these through. It skips leading white space, stops quietly
    // at the "s" of "5s", reads "inf" and "nan", and turns "1e999" into infinity. For an empty
    // value `end` already points at the terminating zero, hence the separate test. The cast is
    // needed because isspace is undefined for negative char values.
    if (value.empty() || std::isspace(static_cast<unsigned char>(value[0])) || *end != '\0' ||
        !std::isfinite(v) || v < 0)
        return "--wait: '" + value + "' is not a number of seconds";
    into = v;
    return {};
}

}  // namespace

// Each name here needs a row of the same spelling in LineEncoder's target table; without one,
// make() returns null for a name this check has accepted. The usage text lists the names by hand
// as well.
const std::vector<std::string_view>& output_encoding_names() {
    static const std::vector<std::string_view> names = {"cp437", "utf-8", "utf-8-bom",
                                                        "windows-1252", "latin1"};
    return names;
}

std::string batch_usage() {
    return "usage: kav2csv fax|mail [options] -o FILE [-C DIR]\n"
           "Exports the list in DIR (default: the working directory) to FILE as\n"
           "comma-delimited lines, as kav2fx (fax) and kav2ml (mail) do.\n"
           "\n"
           "  -o, --output FILE        the output file; - for standard output\n"
           "  -C, --directory DIR      the list's directory (DBASE.DAT, SYSTEM.DAT, OPTIONS.CTL)\n"
           "  --begin-zip TEXT         selections, as typed into the fields:\n"
           "  --end-zip TEXT\n"
           "  --date-sent M/D/Y        the date as month/day/year\n"
           "  --media-code TEXT\n"
           "  --circulation TEXT\n"
           "  --freq-code TEXT\n"
           "  --user4-code TEXT\n"
           "  --follow-up-code TEXT\n"
           "  --header                 a first line naming the columns\n"
           "  --encoding NAME          the output's text: cp437 (default: the bytes as stored),\n"
           "                           utf-8, utf-8-bom, windows-1252 or latin1; a letter the\n"
           "                           encoding lacks becomes ? and is counted as replaced\n"
           "  --wait SECONDS           how long to wait for a list in use (default 0)\n"
           "  -q, --quiet              no progress line and no summary\n"
           "  --json                   the summary as one JSON object on stderr\n"
           "  -h, --help               this text\n"
           "  --version                the program's version\n"
           "\n"
           "A value that starts with '-' is given as --option=VALUE.\n"
           "Exit codes: 0 done, 1 usage error, 2 the list could not be opened or the\n"
           "output not written in full, 255 a halt (report on stderr and in RUNTIME.DMP),\n"
           "128 + N when signal N (SIGINT, SIGTERM, SIGHUP) ended it, 141 when the reader\n"
           "of standard output went away.\n";
}

// Fields of `o` are set as the options are met, so after an error it holds those that came before.
// An option given twice keeps its last value.
std::string parse_batch_arguments(const std::vector<std::string>& args, BatchOptions& o) {
    const auto specs = option_specs();
    const platform::CommandLine line = platform::parse_command_line("kav2csv", args, specs);
    if (!line.error.empty()) return line.error;
    bool have_output = false;
    for (const platform::ParsedOption& p : line.options) {
        std::string problem;
        switch (p.id) {
            case output:
                o.output = p.value;
                have_output = true;
                break;
            case directory:
                o.directory = p.value;
                break;
            case encoding:
                problem = take_encoding(p.value, o.encoding);
                break;
            case header:
                o.header = true;
                break;
            case wait:
                problem = take_seconds(p.value, o.wait_seconds);
                break;
            case quiet:
                o.quiet = true;
                break;
            case json:
                o.json = true;
                break;
            case help:
                o.help = true;
                break;
            case version:
                o.version = true;
                break;
            // Reached by the selection ids, since each other id in Option has its own case. A new
            // option without a case would land here and index outside the table.
            default: {
                const SelectionOption& s = selection_options[p.id - selection];
                problem = check_selection(s, p.value);
                o.selections.*s.text = p.value;
            }
        }
        // Checked inside the loop, so a bad value is reported even when --help follows it.
        if (!problem.empty()) return problem;
    }
    // Comes before the operand checks, so that --help and --version work without fax or mail and
    // without -o.
    if (o.help || o.version) return {};
    if (line.operands.empty()) return "fax or mail is missing";
    const std::string& variant = line.operands.front();
    if (variant != "fax" && variant != "mail")
        return "the first argument is fax or mail, not '" + variant + "'";
    if (line.operands.size() > 1) return "unexpected argument '" + line.operands[1] + "'";
    o.mail = variant == "mail";
    // The flag keeps a value already in o.output on entry from passing as given; an empty -o value
    // counts as missing too.
    if (!have_output || o.output.empty()) return "-o FILE is missing";
    return {};
}

}  // namespace exportrun
