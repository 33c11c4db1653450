// kav2fx and kav2ml in a real terminal: lists built by mklist, the fields
// typed as an operator types them, the output compared byte for byte (and
// with what kav2csv writes for the same values), the exit codes, the
// screens at their step boundaries, and the list's own files untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "list_files.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

std::string program(const std::string& name) {
    return e2e::binary_directory() + "/" + name;
}

// Day numbering of the list: 4 is 1 January 1801.
int date_serial(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return static_cast<int>(
               (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1801} / January / 1})
                   .count()) +
           4;
}

// The selection fields in screen order, as typed.
struct Selections {
    std::string begin_zip{}, end_zip{}, date_sent{}, media_code{}, circulation{}, freq_code{},
        user4_code{}, follow_up_code{};
    std::array<const std::string*, 8> in_order() const {
        return {&begin_zip,   &end_zip,   &date_sent,  &media_code,
                &circulation, &freq_code, &user4_code, &follow_up_code};
    }
};

// The prompts without their last blank, which a captured row drops when
// the field after it is empty.
constexpr std::array<const char*, 8> prompts = {
    "Enter Beginning Zip Code:", "Enter Ending Zip Code:", "Enter Date Sent:",
    "Enter Media Code:",         "Enter Circulation:",     "Enter Freq Code:",
    "Enter User 4 Code:",        "Enter Follow Up Code:"};
constexpr std::array<const char*, 8> batch_options = {
    "--begin-zip",   "--end-zip",   "--date-sent",  "--media-code",
    "--circulation", "--freq-code", "--user4-code", "--follow-up-code"};

// The fixture list, in file order. Each record is there for a rule:
// zips on both sides of 100..199 in byte order, AB against ab, U2 250 and
// 0, faxes that begin with two blanks and with one, a deleted record that
// would pass every test, and a record whose copied fields are all blank.
struct Person {
    const char* csv;
    const char* fax_line;   // what kav2fx writes for it, or nullptr
    const char* mail_line;  // what kav2ml writes for it, or nullptr
};
const std::string csv_header = "NAME,ADD,CITY,ST,ZIP,FAX,U1,U2,U3,U4,DATSNT,FC,DELETED\n";
const std::string d89 = std::to_string(date_serial(1989, 1, 5));
const std::string d90 = std::to_string(date_serial(1990, 2, 1));
const std::vector<Person> people = {
    {"SMITH JOHN,1 MAIN ST,SPRINGFIELD,IL,150,555 123-4567,AB,250,W,123,D89,CALL,",
     "\"SMITH JOHN\",\"555 123-4567\"\r\n",
     "\"SMITH JOHN\",\"1 MAIN ST\",\"SPRINGFIELD\",\"IL\",\"150\"\r\n"},
    {"JONES MARY,2 OAK AVE,DOVER,DE,1500,,ab,0,M,123,0,CALL,", nullptr,
     "\"JONES MARY\",\"2 OAK AVE\",\"DOVER\",\"DE\",\"1500\"\r\n"},
    {"BROWN PAUL,3 ELM RD,AUSTIN,TX,2,555 765-4321,ab,,W,123,D89,CALL,",
     "\"BROWN PAUL\",\"555 765-4321\"\r\n",
     "\"BROWN PAUL\",\"3 ELM RD\",\"AUSTIN\",\"TX\",\"2\"\r\n"},
    {"GREEN ANNE,4 PINE LN,SALEM,OR,,555 222-3333,AB,250,M,77,D90,,",
     "\"GREEN ANNE\",\"555 222-3333\"\r\n",
     "\"GREEN ANNE\",\"4 PINE LN\",\"SALEM\",\"OR\",\"\"\r\n"},
    {"GONE AWAY,5 LOST WAY,RENO,NV,150,555 999-0000,AB,250,W,123,D89,CALL,1", nullptr, nullptr},
    {"LEE KIM,6 BAY ST,MIAMI,FL,160,\"  5551234567\",XY,100,W,123,D89,MAIL,", nullptr,
     "\"LEE KIM\",\"6 BAY ST\",\"MIAMI\",\"FL\",\"160\"\r\n"},
    {"KING ROSE,7 HILL RD,BOISE,ID,2000,\" 5551234567 \",XY,100,W,999,0,CALL,",
     "\"KING ROSE\",\" 5551234567\"\r\n",
     "\"KING ROSE\",\"7 HILL RD\",\"BOISE\",\"ID\",\"2000\"\r\n"},
    {",,,,,,ZZ,,,,,,", nullptr, "\"\",\"\",\"\",\"\",\"\"\r\n"},
};

std::string fixture_csv() {
    std::string csv = csv_header;
    for (const Person& p : people) {
        std::string row = p.csv;
        for (const auto& [mark, serial] : {std::pair{"D89", d89}, std::pair{"D90", d90}}) {
            if (const auto at = row.find(mark); at != std::string::npos) row.replace(at, 3, serial);
        }
        csv += row + "\n";
    }
    return csv;
}

// What a program writes for the records given by their place in the list (1-based).
std::string expected_output(bool mail, std::initializer_list<int> records) {
    std::string out;
    for (const int r : records) {
        const Person& p = people.at(static_cast<std::size_t>(r - 1));
        const char* line = mail ? p.mail_line : p.fax_line;
        if (!line)
            ADD_FAILURE() << "record " << r << " is never written by "
                          << (mail ? "kav2ml" : "kav2fx");
        out += line ? line : "";
    }
    return out;
}

// The file-name screen and the eight selection fields, as an operator
// types them: text, then Enter (the last field is left to the caller).
// The date goes in positional mode (Ins), so it can be typed with its
// slashes.
void type_name(e2e::TmuxPane& pane, const std::string& output) {
    ASSERT_TRUE(pane.wait_for_text("Enter name of output file:")) << pane.screen();
    pane.send_text(output);
    pane.send_keys({"Enter"});
}
void type_selections(e2e::TmuxPane& pane, const Selections& s) {
    ASSERT_TRUE(pane.wait_for_text("Enter in selections for export")) << pane.screen();
    const auto values = s.in_order();
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(pane.wait_for_text(prompts[i])) << pane.screen();
        if (!values[i]->empty()) {
            if (i == 2) pane.send_keys({"IC"});
            pane.send_text(*values[i]);
        }
        if (i + 1 < values.size()) pane.send_keys({"Enter"});
    }
}
void type_entries(e2e::TmuxPane& pane, const std::string& output, const Selections& s = {}) {
    type_name(pane, output);
    type_selections(pane, s);
}

class ExportE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* p : {"kav2fx", "kav2ml", "kav2csv", "mklist"}) {
            if (!std::filesystem::exists(program(p))) GTEST_FAIL() << p << " is not built";
        }
    }

    void make_list(const std::string& csv) {
        TempDir source;
        source.write("list.csv", csv);
        const auto r = e2e::run({program("mklist"), dir.path(), "--csv", source.file("list.csv")});
        ASSERT_EQ(r.status, 0) << r.output;
        snapshot = list_bytes();
    }

    std::map<std::string, std::string> list_bytes() const { return e2e::list_bytes(dir); }
    void expect_list_untouched() const {
        const auto now = list_bytes();
        EXPECT_EQ(now.size(), snapshot.size());
        for (const auto& [name, bytes] : snapshot) {
            EXPECT_TRUE(now.count(name) && now.at(name) == bytes) << name << " changed";
        }
    }

    std::unique_ptr<e2e::TmuxPane> start(const std::string& name) {
        e2e::PaneOptions options;
        options.directory = dir.path();
        return std::make_unique<e2e::TmuxPane>(std::vector<std::string>{program(name)}, options);
    }

    // The screen once it shows `one` or `other`, or as it is after 10 s.
    static std::string screen_with_either(e2e::TmuxPane& pane, std::string_view one,
                                          std::string_view other) {
        std::string shown;
        for (auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end;) {
            shown = pane.screen();
            if (shown.find(one) != std::string::npos || shown.find(other) != std::string::npos)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return shown;
    }

    static void finish(e2e::TmuxPane& pane) {
        ASSERT_TRUE(pane.wait_for_text("press any key ...", 10s)) << pane.screen();
        pane.send_keys({"Enter"});
    }

    // kav2csv over the same list with the same values, into `file`.
    e2e::RunResult batch(bool mail, const Selections& s, const std::string& file) const {
        std::vector<std::string> args = {
            program("kav2csv"), mail ? "mail" : "fax", "--quiet", "-C", dir.path(), "-o",
            dir.file(file)};
        const auto values = s.in_order();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!values[i]->empty()) {
                args.push_back(batch_options[i]);
                args.push_back(*values[i]);
            }
        }
        return e2e::run(args);
    }

    TempDir dir;
    std::map<std::string, std::string> snapshot;
};

// The SGR colours (foreground, background) in force where `text` starts on
// a screen captured with its colours.
using Colours = std::pair<std::string, std::string>;
const Colours grey_on_blue{"37", "44"}, blue_on_grey{"34", "47"};

Colours colours_at(const std::string& coloured, const std::string& text) {
    const auto at = coloured.find(text);
    if (at == std::string::npos) return {};
    std::string fg, bg;
    for (std::size_t i = coloured.find("\x1b[", 0); i < at; i = coloured.find("\x1b[", i + 1)) {
        const auto end = coloured.find('m', i);
        const std::string code = coloured.substr(i + 2, end - i - 2);
        if (code.size() == 2 && code[0] == '3') fg = code;
        if (code.size() == 2 && code[0] == '4') bg = code;
    }
    return {fg, bg};
}

struct SelectionCase {
    const char* what;
    bool mail;
    Selections selections;
    std::initializer_list<int> written;
};

// Every run of the table also checks that kav2csv, given the same values,
// writes the same bytes.
TEST_F(ExportE2E, SelectionsKeepWhatTheOperatorAskedForInFileOrder) {
    make_list(fixture_csv());
    const SelectionCase cases[] = {
        {"fax, all blank: records with a fax", false, {}, {1, 3, 4, 7}},
        {"mail, all blank: every live record", true, {}, {1, 2, 3, 4, 6, 7, 8}},
        {"zip 100 to 199 in byte order, blank zips pass",
         true,
         {.begin_zip = "100", .end_zip = "199"},
         {1, 2, 4, 6, 8}},
        {"begin zip with a blank end: only blank zips", true, {.begin_zip = "100"}, {4, 8}},
        {"end zip alone: no zip test", true, {.end_zip = "199"}, {1, 2, 3, 4, 6, 7, 8}},
        {"media code ab is not AB", true, {.media_code = "ab"}, {2, 3}},
        {"circulation 0250 is 250", true, {.circulation = "0250"}, {1, 4}},
        {"circulation abc is 0", true, {.circulation = "abc"}, {2, 3, 8}},
        {"date sent typed, fax test after it", false, {.date_sent = "1/5/89"}, {1, 3}},
        {"freq, user 4 and follow-up codes, each rejecting one record",
         true,
         {.freq_code = "W", .user4_code = "123", .follow_up_code = "CALL"},
         {1, 3}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("OUT.TXT", "an old output, never appended to\r\n");
        auto pane = start(c.mail ? "kav2ml" : "kav2fx");
        type_entries(*pane, "OUT.TXT", c.selections);
        pane->send_keys({"Enter"});
        finish(*pane);
        EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
        const std::string written = dir.read("OUT.TXT");
        EXPECT_EQ(written, expected_output(c.mail, c.written));

        const auto r = batch(c.mail, c.selections, "BATCH.TXT");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(dir.read("BATCH.TXT"), written);
        expect_list_untouched();
    }
}

// An options file whose collating table weighs each lower-case letter as
// its capital, and the two letter lists.
std::string case_blind_options() {
    std::string table(1359, '\0');
    for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = static_cast<char>(b);
    for (char c = 'a'; c <= 'z'; ++c)
        table[static_cast<unsigned char>(c)] = static_cast<char>(c - 'a' + 'A');
    table.replace(256, 26, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    table.replace(307, 26, "abcdefghijklmnopqrstuvwxyz");
    return std::string("\x86\xA7\0\0", 4) + table;
}

// OPTIONS.CTL beside the list is loaded at start-up, by kav2csv too, and
// its collating table decides the comparisons.
TEST_F(ExportE2E, CollatingTableOfTheOptionsFileDecidesComparisons) {
    make_list(fixture_csv());
    dir.write("OPTIONS.CTL", case_blind_options());
    const Selections s{.media_code = "ab"};
    auto pane = start("kav2ml");
    type_entries(*pane, "OUT.TXT", s);
    pane->send_keys({"Enter"});
    finish(*pane);
    EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
    EXPECT_EQ(dir.read("OUT.TXT"), expected_output(true, {1, 2, 3, 4}));
    const auto r = batch(true, s, "BATCH.TXT");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(dir.read("BATCH.TXT"), dir.read("OUT.TXT"));
    expect_list_untouched();
}

TEST_F(ExportE2E, ScreensAtEachStepWithTheirPositionsAndColours) {
    make_list(fixture_csv());
    ASSERT_TRUE(std::filesystem::create_directories(dir.file("EXPORTS/WEEKLY/MONDAY")));
    const std::string name =
        "EXPORTS\\WEEKLY\\MONDAY\\FAXLIST.TXT";  // 34 characters, more than the 26 shown
    auto pane = start("kav2fx");

    ASSERT_TRUE(pane->wait_for_text("Enter name of output file:"));
    auto lines = pane->lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Export to DOS, comma delimited mail merge file");
    EXPECT_EQ(lines[2], "    Enter name of output file:");
    EXPECT_EQ(lines[3], "    Full DOS path supported");
    EXPECT_EQ(colours_at(pane->screen_with_colours(), "Export to DOS"), grey_on_blue);

    // The field scrolls: the cursor stays one column right of the last character.
    pane->send_text(name);
    ASSERT_TRUE(pane->wait_for_text("FAXLIST.TXT"));
    lines = pane->lines();
    EXPECT_EQ(lines[2].substr(54), name.substr(name.size() - 25)) << lines[2];
    pane->send_keys({"Enter"});

    const Selections s{"100", "199", "1/5/89", "AB", "250", "W", "123", "CALL"};
    type_selections(*pane, s);
    ASSERT_TRUE(pane->wait_for_text("CALL"));
    lines = pane->lines();
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], std::string(29, ' ') + "Enter in selections for export");
    const std::array<std::string, 8> shown = {"100", "199", " 1/05/89", "AB",
                                              "250", "W",   "123",      "CALL"};
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        const std::string& line = lines[4 + i];
        EXPECT_EQ(line.find(prompts[i]), 4u) << line;
        EXPECT_EQ(line.substr(34), shown[i]) << line;
    }
    pane->send_keys({"Enter"});

    ASSERT_TRUE(pane->wait_for_text("press any key ...", 10s)) << pane->screen();
    lines = pane->lines();
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[14], "    mail merge file created: " + name);
    EXPECT_EQ(lines[15], "    press any key ...");
    EXPECT_EQ(colours_at(pane->screen_with_colours(), "mail merge file created:"), blue_on_grey);
    pane->send_keys({"Enter"});
    EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
    EXPECT_EQ(dir.read("EXPORTS/WEEKLY/MONDAY/FAXLIST.TXT"), expected_output(false, {1}));
    expect_list_untouched();
}

// The run from the first screen to the stop screen, with every selection
// blank.
void run_to_the_stop_screen(e2e::TmuxPane& pane, const std::string& output,
                            const std::string& reason) {
    type_entries(pane, output);
    pane.send_keys({"Enter"});
    ASSERT_TRUE(pane.wait_for_text("'" + reason + "'", 10s)) << pane.screen();
    EXPECT_TRUE(pane.wait_for_text("Program Stop"));
    EXPECT_TRUE(pane.wait_for_text("Press Esc to quit program, Enter to continue"));
}

TEST_F(ExportE2E, MissingListStopsEscQuitsEnterHaltsOnTheOnDemandOpen) {
    make_list(fixture_csv());
    std::filesystem::remove(dir.file("DBASE.DAT"));
    snapshot = list_bytes();
    for (const bool go_on : {false, true}) {
        SCOPED_TRACE(go_on ? "Enter" : "Esc");
        auto pane = start("kav2fx");
        run_to_the_stop_screen(*pane, "OUT.TXT", "FILE NOT FOUND");
        // The stop screen stands over the opening screen, after the swap.
        EXPECT_EQ(pane->lines().at(0), "Opening Files.....Please Wait");
        if (!go_on) {
            pane->send_keys({"Escape"});
            EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
            EXPECT_FALSE(dir.exists("RUNTIME.DMP"));
            continue;
        }
        pane->send_keys({"Enter"});
        ASSERT_TRUE(pane->wait_for_text("Program Halt", 10s)) << pane->screen();
        EXPECT_TRUE(pane->wait_for_text("ERROR CODE:2 FILE NOT FOUND")) << pane->screen();
        EXPECT_NE(pane->screen().find("\\DBASE.DAT"), std::string::npos) << pane->screen();
        pane->send_keys({"x"});
        EXPECT_EQ(pane->wait_for_exit(), 255) << pane->screen();
        const std::string dump = dir.read("RUNTIME.DMP");
        EXPECT_NE(dump.find("\\DBASE.DAT\r\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("ERROR CODE:2 FILE NOT FOUND\r\n"), std::string::npos) << dump;
        // Still open at the halt: SYSTEM from step 1, the output from step 13.
        const auto open_files = dump.find("OPEN FILES:\r\n");
        ASSERT_NE(open_files, std::string::npos) << dump;
        EXPECT_NE(dump.find("\\SYSTEM.DAT\r\n", open_files), std::string::npos) << dump;
        EXPECT_NE(dump.find("\\OUT.TXT\r\n", open_files), std::string::npos) << dump;
    }
    EXPECT_EQ(dir.read("OUT.TXT"), "");
    expect_list_untouched();
}

TEST_F(ExportE2E, ReadOnlyListStopsAndAfterEnterExportsAsUsual) {
    make_list(fixture_csv());
    ASSERT_EQ(chmod(dir.file("DBASE.DAT").c_str(), 0444), 0);
    for (const char* name : {"kav2fx", "kav2ml"}) {
        SCOPED_TRACE(name);
        const bool mail = std::string(name) == "kav2ml";
        auto pane = start(name);
        run_to_the_stop_screen(*pane, "OUT.TXT", "FILE OPENED READ-ONLY");
        EXPECT_EQ(colours_at(pane->screen_with_colours(), "Opening Files"), grey_on_blue);
        pane->send_keys({"Enter"});
        ASSERT_TRUE(pane->wait_for_text("press any key ...", 10s)) << pane->screen();
        EXPECT_EQ(pane->lines().at(14), "    mail merge file created: OUT.TXT");
        pane->send_keys({"Enter"});
        EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
        EXPECT_EQ(dir.read("OUT.TXT"), mail ? expected_output(true, {1, 2, 3, 4, 6, 7, 8})
                                            : expected_output(false, {1, 3, 4, 7}));
    }
    expect_list_untouched();
}

TEST_F(ExportE2E, DamagedListHaltsWith255AndAReport) {
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
        std::string output;  // what reached the output before the halt
    };
    const Damage cases[] = {
        // The lines gathered before the halt are in the file.
        {"the last record cut short", [](std::string& dat) { dat.resize(dat.size() - 10); },
         expected_output(true, {1, 2, 3, 4, 6, 7})},
        {"a header that is not a data file's", [](std::string& dat) { dat[0] = 'X'; }, ""},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        make_list(fixture_csv());
        std::string dat = dir.read("DBASE.DAT");
        c.apply(dat);
        dir.write("DBASE.DAT", dat);
        snapshot = list_bytes();
        std::filesystem::remove(dir.file("RUNTIME.DMP"));

        auto pane = start("kav2ml");
        type_entries(*pane, "OUT.TXT");
        pane->send_keys({"Enter"});
        ASSERT_TRUE(pane->wait_for_text("Program Halt", 10s)) << pane->screen();
        EXPECT_TRUE(pane->wait_for_text("ERROR CODE:36 INVALID DATA FILE")) << pane->screen();
        pane->send_keys({"x"});
        EXPECT_EQ(pane->wait_for_exit(), 255) << pane->screen();
        const std::string dump = dir.read("RUNTIME.DMP");
        EXPECT_NE(dump.find("\\DBASE.DAT\r\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("ERROR CODE:36 INVALID DATA FILE\r\n"), std::string::npos) << dump;
        EXPECT_EQ(dir.read("OUT.TXT"), c.output);
        expect_list_untouched();
        for (const auto& f : e2e::list_files) std::filesystem::remove(dir.file(f));
    }
}

TEST_F(ExportE2E, OutputNamingAListFileIsRefusedAndNothingIsWritten) {
    make_list(fixture_csv());
    ASSERT_EQ(symlink("DBASE.MEM", dir.file("LINK.TXT").c_str()), 0);
    struct Case {
        const char* typed;
        bool go_on;
    };
    for (const Case& c :
         {Case{"DBASE.DAT", true}, Case{"LINK.TXT", true}, Case{".\\system.k01", false}}) {
        SCOPED_TRACE(c.typed);
        auto pane = start("kav2fx");
        run_to_the_stop_screen(*pane, c.typed, "OUTPUT WOULD OVERWRITE A FILE OF THE LIST");
        if (c.go_on) {
            pane->send_keys({"Enter"});
            ASSERT_TRUE(pane->wait_for_text("press any key ...", 10s)) << pane->screen();
            const auto lines = pane->lines();
            EXPECT_EQ(lines.at(14), std::string("    mail merge file NOT created: ") + c.typed);
            EXPECT_EQ(pane->screen().find("Program Stop"), std::string::npos) << "told once";
            pane->send_keys({"Enter"});
        } else {
            pane->send_keys({"Escape"});
        }
        EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
        expect_list_untouched();
    }
}

TEST_F(ExportE2E, ReadOnlyOldOutputKeepsItsBytesAndTheCompletionSaysNotCreated) {
    make_list(fixture_csv());
    const std::string old = "\"OLD LINE\",\"1\"\r\n";
    dir.write("OUT.TXT", old);
    ASSERT_EQ(chmod(dir.file("OUT.TXT").c_str(), 0444), 0);
    auto pane = start("kav2fx");
    run_to_the_stop_screen(*pane, "OUT.TXT", "FILE OPENED READ-ONLY");
    // Found while the output is prepared: the opening screen, not yet swapped.
    EXPECT_EQ(pane->lines().at(0), "Opening Files.....Please Wait");
    EXPECT_EQ(colours_at(pane->screen_with_colours(), "Opening Files"), grey_on_blue);
    pane->send_keys({"Enter"});
    ASSERT_TRUE(pane->wait_for_text("press any key ...", 10s)) << pane->screen();
    EXPECT_EQ(pane->lines().at(14), "    mail merge file NOT created: OUT.TXT");
    EXPECT_EQ(colours_at(pane->screen_with_colours(), "mail merge file NOT"), blue_on_grey);
    pane->send_keys({"Enter"});
    EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
    EXPECT_EQ(dir.read("OUT.TXT"), old);
    expect_list_untouched();
}

// A printer that is off-line holds the run on its first line, with the
// working screen drawn beneath the device prompt; Fail brings the stop
// screen over it, and the working lines show beside it.
TEST_F(ExportE2E, WorkingScreenUnderAnOfflinePrinter) {
    make_list(fixture_csv());
    const std::string fifo = dir.file("printer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    e2e::PaneOptions options;
    options.directory = dir.path();
    options.environment["KAV_DEVICE_PRN"] = fifo;
    e2e::TmuxPane pane({program("kav2fx")}, options);
    type_entries(pane, "PRN");
    pane.send_keys({"Enter"});
    ASSERT_TRUE(pane.wait_for_text("Printer off-line", 10s)) << pane.screen();
    // Each DOS write of the line asks again; Fail them until the run hears of it.
    bool stopped = false;
    for (int tries = 0; tries < 4 && !stopped; ++tries) {
        pane.send_keys({"f"});
        stopped = pane.wait_for_text("Program Stop", 1s);
    }
    ASSERT_TRUE(stopped) << pane.screen();
    const auto lines = pane.lines();
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[7], "         Converting to a comma delimited ascii file ...");
    EXPECT_EQ(lines[8], "         this may take some time...");
    EXPECT_EQ(colours_at(pane.screen_with_colours(), "Converting"), blue_on_grey);
    pane.send_keys({"Escape"});
    EXPECT_EQ(pane.wait_for_exit(), 0) << pane.screen();
    expect_list_untouched();
}

// Ctrl-C once the run has taken Enter and written its first block: the
// Ctrl-Break stop screen comes. Enter goes on and the output is whole; Esc
// ends with 0 and leaves whole lines only. A run over before the break
// could reach it (a busy machine) shows the completion screen instead, and
// is made again.
TEST_F(ExportE2E, CtrlBreakDuringTheRunStopsEnterGoesOnEscEnds) {
    const auto made =
        e2e::run({program("mklist"), dir.path(), "--synthetic", "200000", "--seed", "3"});
    ASSERT_EQ(made.status, 0) << made.output;
    snapshot = list_bytes();
    const auto r = batch(true, {}, "BATCH.TXT");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string whole = dir.read("BATCH.TXT");
    const std::string out_path = dir.file("OUT.TXT");
    for (const bool go_on : {true, false}) {
        SCOPED_TRACE(go_on ? "Enter" : "Esc");
        bool stopped = false;
        for (int attempt = 0; attempt < 5 && !stopped && !HasFailure(); ++attempt) {
            std::filesystem::remove(out_path);
            auto pane = start("kav2ml");
            type_entries(*pane, "OUT.TXT");
            pane->send_keys({"Enter"});
            bool started = false;
            for (auto end = std::chrono::steady_clock::now() + 10s;
                 !started && std::chrono::steady_clock::now() < end;) {
                struct stat st {};
                started = ::stat(out_path.c_str(), &st) == 0 && st.st_size > 0;
                if (!started) std::this_thread::sleep_for(200us);
            }
            ASSERT_TRUE(started) << pane->screen();
            pane->send_keys({"C-c"});
            const std::string shown = screen_with_either(*pane, "Ctrl-Break", "press any key ...");
            stopped = shown.find("Ctrl-Break") != std::string::npos;
            if (!stopped) {
                finish(*pane);
                EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
                continue;
            }
            if (go_on) {
                pane->send_keys({"Enter"});
                finish(*pane);
            } else {
                pane->send_keys({"Escape"});
            }
            EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
            const std::string out = dir.read("OUT.TXT");
            if (go_on) {
                EXPECT_EQ(out, whole);
            } else {
                EXPECT_EQ(whole.compare(0, out.size(), out), 0) << "not what the run writes";
                EXPECT_TRUE(out.empty() || out.ends_with("\r\n")) << "a line cut short";
            }
        }
        EXPECT_TRUE(stopped) << "every run was over before the break";
        expect_list_untouched();
    }
}

// A typed name that reaches a named pipe another program reads: the pipe
// is never removed and replaced by a file; when the run says it created
// the output, the reader has all of it.
TEST_F(ExportE2E, ANamedPipeAsTheOutputIsNotReplaced) {
    make_list(fixture_csv());
    const std::string fifo = dir.file("PIPE.TXT");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto pane = start("kav2fx");
    type_entries(*pane, "PIPE.TXT");
    pane->send_keys({"Enter"});
    // The pipe is written into like any file: no stop screen refuses it
    // on the way to the completion screen.
    const std::string shown = screen_with_either(*pane, "press any key ...", "Program Stop");
    ASSERT_EQ(shown.find("Program Stop"), std::string::npos) << shown;
    ASSERT_TRUE(pane->wait_for_text("press any key ...", 10s)) << pane->screen();
    EXPECT_EQ(pane->lines().at(14), "    mail merge file created: PIPE.TXT") << pane->screen();
    pane->send_keys({"Enter"});
    EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the pipe was replaced";
    EXPECT_EQ(got, expected_output(false, {1, 3, 4, 7}));
    expect_list_untouched();
}

// A DOS path typed with a parent step from the list's directory reaches
// the host file there.
TEST_F(ExportE2E, ParentDirectoryPathTypedAsInDos) {
    TempDir top;
    const std::string list_dir = top.file("LIST");
    std::filesystem::create_directory(list_dir);
    top.write("list.csv", fixture_csv());
    const auto made = e2e::run({program("mklist"), list_dir, "--csv", top.file("list.csv")});
    ASSERT_EQ(made.status, 0) << made.output;
    e2e::PaneOptions options;
    options.directory = list_dir;
    e2e::TmuxPane pane({program("kav2fx")}, options);
    type_entries(pane, "..\\FAX.TXT");
    pane.send_keys({"Enter"});
    finish(pane);
    EXPECT_EQ(pane.wait_for_exit(), 0) << pane.screen();
    EXPECT_EQ(top.read("FAX.TXT"), expected_output(false, {1, 3, 4, 7}));
}

// What `make demo` does once it has built: a synthetic list of 1,000
// records, and kav2fx started beside it. Ctrl-C in the first field is
// Ctrl-Break; Esc on its stop screen ends the program.
TEST_F(ExportE2E, DemoReachesTheFirstScreen) {
    const auto made =
        e2e::run({program("mklist"), dir.path(), "--synthetic", "1000", "--seed", "1"});
    ASSERT_EQ(made.status, 0) << made.output;
    snapshot = list_bytes();
    auto pane = start("kav2fx");
    ASSERT_TRUE(pane->wait_for_text("Export to DOS, comma delimited mail merge file"))
        << pane->screen();
    EXPECT_TRUE(pane->wait_for_text("Full DOS path supported"));
    pane->send_keys({"C-c"});
    ASSERT_TRUE(pane->wait_for_text("Ctrl-Break")) << pane->screen();
    pane->send_keys({"Escape"});
    EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
    expect_list_untouched();
}

}  // namespace
