// The export scan over real lists made by mklist: selection, writing, the
// output's preparation and its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "export/export_run.h"
#include "mklist/mklist.h"
#include "support/test_support.h"

namespace {

using exportrun::RunVariables;
using exportrun::ScanSummary;
using exportrun::SelectionTexts;
using testing_support::TempDir;

// The tables below fill this by position (name, zip, fax, u1, u2, u3, u4, fc, datsnt, deleted), so
// moving a string member shifts values into other fields without a compile error. The three
// address defaults must stay equal to the text in mail_line().
struct Person {
    std::string name{}, zip{}, fax{}, u1{}, u2{}, u3{}, u4{}, fc{}, datsnt{};
    bool deleted = false;
    std::string add = "1 MAIN ST", city = "SPRINGFIELD", st = "IL";
};

// A list of the given people in `dir`.
void write_list(const TempDir& dir, const std::vector<Person>& people) {
    // The ASSERTs return from this function alone: after a failure the calling test goes on, with
    // the list perhaps unwritten.
    const auto& decl = datafile::dbase_declaration();
    mklist::RecordSet set(decl.data_length);
    for (const Person& p : people) {
        auto rec = set.add(p.deleted);
        // Blank U2 and DATSNT become "0", so a person given with just a name, zip and fax still
        // has numeric text for both.
        const std::map<std::string, std::string> fields = {
            {"NAME", p.name},
            {"ADD", p.add},
            {"CITY", p.city},
            {"ST", p.st},
            {"ZIP", p.zip},
            {"U1", p.u1},
            {"U2", p.u2.empty() ? "0" : p.u2},
            {"U3", p.u3},
            {"U4", p.u4},
            {"FC", p.fc},
            {"DATSNT", p.datsnt.empty() ? "0" : p.datsnt}};
        for (const auto& [field, text] : fields) {
            ASSERT_TRUE(mklist::set_field(decl, rec, field, text)) << field;
        }
        if (!p.fax.empty()) {
            ASSERT_TRUE(mklist::set_field(decl, rec, "FAX", p.fax));
        }
    }
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), set, mklist::system_records(), {}, error)) << error;
}

// Records every stop screen instead of showing it.
struct RecordingHost : exportrun::RunHost {
    std::vector<std::string> stops;
    void stop(std::string_view reason) override { stops.emplace_back(reason); }
};

struct Outcome {
    ScanSummary summary;
    std::string output;
    std::vector<std::string> stops;
};

// Does one whole export over the list in dir: selections first, then the output name, then the
// scan. A halt becomes a test failure and the Outcome still comes back with a default summary, so
// a test that expects a halt has to call scan_and_write() itself.
Outcome run(const TempDir& dir, const exportrun::Configuration& config, const SelectionTexts& texts,
            const std::string& output_name = "OUT.TXT") {
    auto rt = testing_support::make_runtime(dir.path());
    RunVariables vars;
    std::string error;
    EXPECT_TRUE(exportrun::set_selections(*rt, vars, texts, error)) << error;
    values::assign_text(*rt, output_name, vars.output_name);
    RecordingHost host;
    Outcome r;
    try {
        r.summary = exportrun::scan_and_write(*rt, config, vars, host);
    } catch (const testing_support::HaltCaught& h) {
        ADD_FAILURE() << "halt " << h.halt.report
                      << " after stops: " << (host.stops.empty() ? "" : host.stops[0]);
    }
    // Read before close_all_files(), so the tests compare what the scan itself brought to disk,
    // not what closing might still flush.
    r.output = dir.read("OUT.TXT");
    r.stops = host.stops;
    rt->close_all_files();
    return r;
}

// The people are chosen to tell the rules apart: BAKER has no fax and a lower-case media code,
// DAVIS has a blank zip, ADAMS has the one nonzero date, and EVANS would match several selections
// but is deleted.
const std::vector<Person> people = {
    {"ADAMS", "150", "555 123-4567", "AB", "250", "W", "X1", "F1", "36528"},
    {"BAKER", "1500", "", "ab", "0", "M", "X2", "F2", "0"},
    {"CLARK", "2", "555 222-3333", "AB", "251", "W", "X1", "F1", "0"},
    {"DAVIS", "", "555 444-5555", "CD", "0", "M", "X1", "F1", "0"},
    {"EVANS", "199", "555 666-7777", "AB", "250", "W", "X1", "F1", "0", true},
};

std::string fax_line(const std::string& name, const std::string& fax) {
    return "\"" + name + "\",\"" + fax + "\"\r\n";
}
std::string mail_line(const std::string& name, const std::string& zip) {
    return "\"" + name + "\",\"1 MAIN ST\",\"SPRINGFIELD\",\"IL\",\"" + zip + "\"\r\n";
}

// Five records make these counts: EVANS is deleted and not counted as examined, leaving 4; BAKER
// has no fax and is the one rejected; the other 3 are written.
TEST(ExportScan, BlankSelectionsWriteEveryLiveRecordInFileOrder) {
    TempDir dir;
    write_list(dir, people);
    Outcome fax = run(dir, exportrun::fax_list_configuration(), {});
    EXPECT_EQ(fax.output, fax_line("ADAMS", "555 123-4567") + fax_line("CLARK", "555 222-3333") +
                              fax_line("DAVIS", "555 444-5555"));
    EXPECT_TRUE(fax.summary.output_ok);
    EXPECT_EQ(fax.summary.examined, 4u);
    EXPECT_EQ(fax.summary.deleted, 1u);
    EXPECT_EQ(fax.summary.rejected, 1u);
    EXPECT_EQ(fax.summary.written, 3u);
    EXPECT_TRUE(fax.stops.empty());

    Outcome mail = run(dir, exportrun::mail_list_configuration(), {});
    EXPECT_EQ(mail.output, mail_line("ADAMS", "150") + mail_line("BAKER", "1500") +
                               mail_line("CLARK", "2") + mail_line("DAVIS", ""));
}

TEST(ExportScan, SelectionsKeepWhatTheirRulesSay) {
    TempDir dir;
    write_list(dir, people);
    struct Case {
        const char* what;
        SelectionTexts texts;
        std::vector<std::string> names;  // kav2ml output, in order
    };
    // Zips compare as text: "1500" lies between "100" and "199" since 5 sorts before 9, while "2"
    // sorts after "199". With begin "100" and a blank end no filled zip can satisfy both bounds,
    // so DAVIS alone is left. Circulation goes through a number: "0250" becomes 250, and "abc"
    // becomes 0, which matches the records whose U2 is 0. The date 1/1/01 has to come out as
    // 36528, the DATSNT of ADAMS. EVANS, being deleted, is in no result.
    const std::vector<Case> cases = {
        {"zip range in byte order, blank zip passes",
         {.begin_zip = "100", .end_zip = "199"},
         {"ADAMS", "BAKER", "DAVIS"}},
        {"begin zip alone keeps only blank zips", {.begin_zip = "100"}, {"DAVIS"}},
        {"end zip alone applies no zip test",
         {.end_zip = "100"},
         {"ADAMS", "BAKER", "CLARK", "DAVIS"}},
        {"media code differs in case", {.media_code = "ab"}, {"BAKER"}},
        {"circulation compared as numbers", {.circulation = "0250"}, {"ADAMS"}},
        {"circulation that is no number selects 0", {.circulation = "abc"}, {"BAKER", "DAVIS"}},
        {"date sent through the date picture", {.date_sent = "1/1/01"}, {"ADAMS"}},
        {"freq code", {.freq_code = "M"}, {"BAKER", "DAVIS"}},
        {"user 4 code", {.user4_code = "X2"}, {"BAKER"}},
        {"follow-up code", {.follow_up_code = "F1"}, {"ADAMS", "CLARK", "DAVIS"}},
        {"several at once", {.media_code = "AB", .circulation = "251"}, {"CLARK"}},
    };
    for (const Case& c : cases) {
        Outcome r = run(dir, exportrun::mail_list_configuration(), c.texts);
        std::string expected;
        for (const std::string& n : c.names) {
            for (const Person& p : people) {
                if (p.name == n) expected += mail_line(p.name, p.zip);
            }
        }
        EXPECT_EQ(r.output, expected) << c.what;
    }
}

TEST(ExportScan, FaxTestLooksAtTheFirstTwoStoredCharacters) {
    TempDir dir;
    // ONE is blank in both of the first two places and is left out; TWO has a 5 in the second and
    // is written; THREE has no fax at all.
    write_list(dir, {{"ONE", "", "  5 123-4567"}, {"TWO", "", " 55 123-4567"}, {"THREE", "", ""}});
    // Picture strings are stored as given when the text has the picture's width.
    Outcome r = run(dir, exportrun::fax_list_configuration(), {});
    EXPECT_EQ(r.output, fax_line("TWO", " 55 123-4567"));
}

TEST(ExportScan, InvalidDateIsRefusedForScripts) {
    TempDir dir;
    auto rt = testing_support::make_runtime(dir.path());
    RunVariables vars;
    std::string error;
    EXPECT_FALSE(exportrun::set_selections(*rt, vars, {.date_sent = "13/45/89"}, error));
    EXPECT_NE(error.find("13/45/89"), std::string::npos);
    // The same vars take a good date after the refusal. Dashes and a four-digit year are accepted
    // as well as slashes.
    EXPECT_TRUE(exportrun::set_selections(*rt, vars, {.date_sent = "01-05-1989"}, error));
    EXPECT_EQ(
        values::value_long(*rt, values::load_value(*rt, vars.date_sent, values::Role::source)),
        values::date_to_serial(1, 5, 1989));
}

// is_regular_file() follows links, so LINK.TXT is taken with the contents of the file it points
// to; subdirectories are passed over and not entered.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.is_regular_file())
            files[e.path().filename().string()] = dir.read(e.path().filename().string());
    }
    return files;
}

// Each name reaches a list file by another route: as it stands, in other case, through a
// subdirectory and back, from the current directory, by symbolic link and by hard link. An output
// replaces what its file held, so accepting any of them would destroy part of the list.
TEST(ExportScan, OutputNamingAListFileIsRefusedAndTheListStaysUntouched) {
    TempDir dir;
    write_list(dir, people);
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink(dir.file("DBASE.DAT"), dir.file("LINK.TXT"));
    // Neither the name nor the resolved path of HARD.TXT leads to DBASE.K03; just the identity of
    // the file tells that they are one.
    std::filesystem::create_hard_link(dir.file("DBASE.K03"), dir.file("HARD.TXT"));
    const auto before = snapshot(dir);
    for (const std::string name : {"DBASE.DAT", "dbase.dat", "SUB\\..\\DBASE.MEM", ".\\system.k01",
                                   "LINK.TXT", "hard.txt"}) {
        SCOPED_TRACE(name);
        Outcome r = run(dir, exportrun::fax_list_configuration(), {}, name);
        EXPECT_TRUE(r.summary.output_refused) << name;
        EXPECT_FALSE(r.summary.output_ok) << name;
        ASSERT_EQ(r.stops.size(), 1u) << name;
        EXPECT_EQ(r.stops[0], exportrun::refused_output_reason);
        const auto after = snapshot(dir);
        for (const auto& [file, bytes] : before) {
            EXPECT_TRUE(after.count(file) && after.at(file) == bytes)
                << name << " changed " << file << " from " << bytes.size() << " to "
                << (after.count(file) ? after.at(file).size() : 0);
        }
        EXPECT_EQ(after.size(), before.size()) << name;
    }
}

TEST(ExportScan, ReadOnlyOutputKeepsItsContentsAndSaysWhy) {
    TempDir dir;
    write_list(dir, people);
    dir.write("OUT.TXT", "old contents\r\n");
    ::chmod(dir.file("OUT.TXT").c_str(), 0444);
    Outcome r = run(dir, exportrun::fax_list_configuration(), {});
    EXPECT_FALSE(r.summary.output_ok);
    EXPECT_EQ(r.summary.output_error, runtime::error::opened_read_only);
    ASSERT_EQ(r.stops.size(), 1u);
    EXPECT_EQ(r.stops[0], "FILE OPENED READ-ONLY");
    EXPECT_EQ(r.output, "old contents\r\n");
}

TEST(ExportScan, BadOutputNameIsReportedOnceAndNothingIsWritten) {
    TempDir dir;
    write_list(dir, people);
    Outcome r = run(dir, exportrun::fax_list_configuration(), {}, "MY FILE.TXT");
    EXPECT_FALSE(r.summary.output_ok);
    EXPECT_EQ(r.summary.output_error, runtime::error::invalid_data);
    // ADAMS, CLARK and DAVIS pass the fax test, yet there is a single stop: the failure is not
    // reported again for each record.
    EXPECT_EQ(r.stops, std::vector<std::string>{"INVALID DATA"});
    EXPECT_FALSE(dir.exists("MY FILE.TXT"));
    EXPECT_EQ(r.summary.kept, 3u);  // the scan still runs; its appends fail
    EXPECT_EQ(r.summary.written, 0u);
}

// Calls scan_and_write() directly, as run() would count the halt as a failure. The host lives
// outside the try block so that its stops can be read after the throw.
TEST(ExportScan, MissingListStopsWithItsErrorAndThenHalts) {
    TempDir dir;
    auto rt = testing_support::make_runtime(dir.path());
    RunVariables vars;
    values::assign_text(*rt, "OUT.TXT", vars.output_name);
    RecordingHost host;
    try {
        exportrun::scan_and_write(*rt, exportrun::fax_list_configuration(), vars, host);
        FAIL() << "SET should halt when DBASE cannot be opened on demand";
    } catch (const testing_support::HaltCaught& h) {
        EXPECT_EQ(h.halt.code, 2);
        EXPECT_NE(h.halt.name_line.find("DBASE.DAT"), std::string::npos);
    }
    EXPECT_EQ(host.stops, std::vector<std::string>{"FILE NOT FOUND"});
}

TEST(ExportScan, OldOutputIsReplacedNotAppendedTo) {
    TempDir dir;
    write_list(dir, people);
    // Far longer than the single line the scan writes, so a file overwritten from its start
    // without being cut would show a tail of x.
    dir.write("OUT.TXT", std::string(10000, 'x'));
    Outcome r = run(dir, exportrun::fax_list_configuration(), {.media_code = "CD"});
    EXPECT_EQ(r.output, fax_line("DAVIS", "555 444-5555"));
}

}  // namespace

namespace {

TEST(ExportScan, GatheredLinesReachTheFileBeforeAHaltIsShown) {
    TempDir dir;
    write_list(dir, people);
    std::string dat = dir.read("DBASE.DAT");
    // One stored record takes 195 bytes: the first subtraction drops EVANS, the second takes the
    // last 10 bytes of DAVIS, and the three records before them stay whole.
    dat.resize(dat.size() - 195 - 10);  // DAVIS cut short, EVANS gone: reading DAVIS halts
    dir.write("DBASE.DAT", dat);
    auto rt = testing_support::make_runtime(dir.path());
    RunVariables vars;
    values::assign_text(*rt, "OUT.TXT", vars.output_name);
    RecordingHost host;
    std::string on_disk_at_halt;
    // Reads the file inside the handler, before the throw: afterwards unwinding or closing could
    // have written the lines, and the test would prove nothing about the moment of the halt.
    rt->set_halt_handler([&](runtime::Runtime&, const runtime::Halt& h) {
        on_disk_at_halt = dir.read("OUT.TXT");
        throw testing_support::HaltCaught(h);
    });
    EXPECT_THROW(exportrun::scan_and_write(*rt, exportrun::mail_list_configuration(), vars, host),
                 testing_support::HaltCaught);
    EXPECT_EQ(on_disk_at_halt,
              mail_line("ADAMS", "150") + mail_line("BAKER", "1500") + mail_line("CLARK", "2"));
    rt->close_all_files();
}

// A host that may be asked whether to end only after a call into it or a
// poll that found the runtime's word set ends the scan where one asked
// after every record does: wherever the end request comes among the
// scan's polls, the same records are examined and the same lines written.
TEST(ExportScan, AnEndRequestedAtAPollEndsTheScanAtTheNextRecordEitherWay) {
    TempDir dir;
    write_list(dir, people);
    struct EndingHost : RecordingHost {
        bool end = false, only_when_told = false;
        bool end_requested() override { return end; }
        bool end_changes_only_when_told() const override { return only_when_told; }
    };
    struct Result {
        ScanSummary summary;
        std::string output;
    };
    const auto scan = [&](bool only_when_told, int end_at_poll) {
        auto rt = testing_support::make_runtime(dir.path());
        RunVariables vars;
        values::assign_text(*rt, "OUT.TXT", vars.output_name);
        EndingHost host;
        host.only_when_told = only_when_told;
        // Stays at 1, so the runtime finds the word set whenever it looks and goes on to call the
        // poll function.
        const std::atomic<unsigned> word{1};
        int polls = 0;
        // With end_at_poll 3 the third call sets end. From then on the || skips the count and the
        // request holds for the rest of the scan.
        rt->set_break_poll([&] { host.end = host.end || ++polls == end_at_poll; }, &word);
        // The members of a braced list are evaluated left to right, so the scan has finished
        // before OUT.TXT is read.
        Result r{exportrun::scan_and_write(*rt, exportrun::fax_list_configuration(), vars, host),
                 dir.read("OUT.TXT")};
        rt->close_all_files();
        return r;
    };
    bool ended_inside = false;
    for (int at = 1; at <= 60; ++at) {
        SCOPED_TRACE("end at poll " + std::to_string(at));
        const Result every = scan(false, at), told = scan(true, at);
        EXPECT_EQ(told.summary.ended_early, every.summary.ended_early);
        EXPECT_EQ(told.summary.examined, every.summary.examined);
        EXPECT_EQ(told.summary.kept, every.summary.kept);
        EXPECT_EQ(told.output, every.output);
        // Four records are live, so 1 to 3 examined means a cut in the middle. Without one such
        // case the comparisons could all be between scans that ended before the first record or
        // ran to the end.
        ended_inside |=
            every.summary.ended_early && every.summary.examined > 0 && every.summary.examined < 4;
    }
    EXPECT_TRUE(ended_inside) << "no end request came inside the scan";
}

}  // namespace
