// kav2csv as a script runs it: exit codes and the one-line messages of its
// failures, the summary (text and JSON) over a list with deleted records,
// standard output for the data, host paths with blanks, and the list's
// code page 437 letters as stored or as UTF-8.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

std::string program(const std::string& name) { return e2e::binary_directory() + "/" + name; }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Deleted records in the middle and at the end; names with é (130),
// ü (129) and ñ (164) as the list stores them.
const std::string list_csv =
    "NAME,ADD,CITY,ST,ZIP,FAX,U1,DELETED\n"
    "CAF\x82 ANNE,1 RUE HAUTE,PARIS,FR,75001,555 123-4567,AB,\n"
    "OLD ONE,2 GONE ST,NOWHERE,NV,89001,555 000-0000,AB,1\n"
    "M\x81LLER JO\xA4O,3 BERG WEG,BONN,DE,53111,,ab,\n"
    "PLAIN PAT,4 MAIN ST,DOVER,DE,19901,555 765-4321,AB,\n"
    "LAST GONE,5 END RD,RENO,NV,89501,555 111-2222,AB,Y\n";

const std::string mail_stored =
    "\"CAF\x82 ANNE\",\"1 RUE HAUTE\",\"PARIS\",\"FR\",\"75001\"\r\n"
    "\"M\x81LLER JO\xA4O\",\"3 BERG WEG\",\"BONN\",\"DE\",\"53111\"\r\n"
    "\"PLAIN PAT\",\"4 MAIN ST\",\"DOVER\",\"DE\",\"19901\"\r\n";
const std::string mail_utf8 =
    "\"CAF\xC3\xA9 ANNE\",\"1 RUE HAUTE\",\"PARIS\",\"FR\",\"75001\"\r\n"
    "\"M\xC3\xBCLLER JO\xC3\xB1O\",\"3 BERG WEG\",\"BONN\",\"DE\",\"53111\"\r\n"
    "\"PLAIN PAT\",\"4 MAIN ST\",\"DOVER\",\"DE\",\"19901\"\r\n";

const std::vector<std::string> list_files = {"DBASE.DAT", "DBASE.MEM", "DBASE.K01", "DBASE.K02",
                                             "DBASE.K03", "DBASE.K04", "DBASE.K05", "DBASE.K06",
                                             "DBASE.K07", "DBASE.K08", "SYSTEM.DAT", "SYSTEM.K01"};

class Kav2csvE2E : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kav2csv", "mklist"}) {
            if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
        }
        make_list(list.path());
    }

    static void make_list(const std::string& where) {
        TempDir source;
        source.write("list.csv", list_csv);
        const auto r = e2e::run({program("mklist"), where, "--csv", source.file("list.csv")});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::map<std::string, std::string> list_bytes() const {
        std::map<std::string, std::string> files;
        for (const auto& f : list_files) {
            if (list.exists(f)) files[f] = list.read(f);
        }
        return files;
    }

    // kav2csv with its standard error kept apart from its standard output.
    struct Outcome {
        int status;
        std::string out, err;
    };
    Outcome batch(const std::vector<std::string>& args) const {
        std::string command = quoted(program("kav2csv"));
        for (const auto& a : args) command += " " + quoted(a);
        command += " >" + quoted(work.file("stdout")) + " 2>" + quoted(work.file("stderr"));
        const auto r = e2e::run({"sh", "-c", command});
        return {r.status, work.read("stdout"), work.read("stderr")};
    }

    TempDir list, work;
};

TEST_F(Kav2csvE2E, FailuresEndWithTheirCodeAndOneLineNamingTheFile) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> args;
        int status;
        std::string message;  // a part of standard error
        // What out.csv holds afterwards (a usage error leaves none); nothing
        // to check when it is one of the list's files.
        std::optional<std::string> output_after = std::string();
    };
    const std::string out = work.file("out.csv");
    const Case cases[] = {
        {"no list in the directory", [this] { std::filesystem::create_directories(work.file("empty")); },
         {"mail", "-C", work.file("empty"), "-o", out}, 2,
         "kav2csv: " + work.file("empty") + "/SYSTEM.DAT: error 2 FILE NOT FOUND\n"},
        {"DBASE.DAT missing", [this] { std::filesystem::remove(list.file("DBASE.DAT")); },
         {"mail", "-C", list.path(), "-o", out}, 2, "DBASE.DAT: error 2 FILE NOT FOUND\n"},
        {"a read-only output",
         [this] {
             work.write("out.csv", "old\r\n");
             chmod(work.file("out.csv").c_str(), 0444);
         },
         {"fax", "-C", list.path(), "-o", out}, 2, "kav2csv: " + out + ": error 67 FILE OPENED READ-ONLY\n",
         "old\r\n"},
        {"the list's own file as the output", nullptr, {"fax", "-C", list.path(), "-o", list.file("dbase.dat")}, 2,
         "kav2csv: " + list.file("dbase.dat") + ": refused"},
        {"a hard link to one of the list's files as the output",
         [this] { std::filesystem::create_hard_link(list.file("DBASE.K02"), work.file("out.csv")); },
         {"fax", "-C", list.path(), "-o", out}, 2, "kav2csv: " + out + ": refused", std::nullopt},
        {"an invalid date", nullptr, {"fax", "-C", list.path(), "--date-sent", "13/45/89", "-o", out}, 1,
         "kav2csv: --date-sent: invalid date: 13/45/89\n"},
        {"an unknown option", nullptr, {"fax", "--fast", "-o", out}, 1, "kav2csv: unknown option: --fast\nusage: "},
        {"fax or mail missing", nullptr, {"-o", out}, 1, "kav2csv: fax or mail is missing\n"},
        {"no output", nullptr, {"mail", "-C", list.path()}, 1, "kav2csv: -o FILE is missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(out);
        make_list(list.path() + "/fresh");  // a list nobody has damaged, to copy over the used one
        for (const auto& f : list_files) {
            std::filesystem::copy_file(list.file("fresh/" + f), list.file(f),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::filesystem::remove_all(list.file("fresh"));
        if (c.arrange) c.arrange();
        const auto before = list_bytes();
        const Outcome r = batch(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(list_bytes(), before);
        if (c.status == 1) {
            EXPECT_FALSE(work.exists("out.csv"));
        } else {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
            if (c.output_after) {
                EXPECT_EQ(work.read("out.csv"), *c.output_after);
            }
        }
    }
}

TEST_F(Kav2csvE2E, HelpNamesEveryOptionAndVersionIsOneLine) {
    const Outcome help = batch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"fax|mail", "-o FILE", "-C DIR", "--begin-zip", "--end-zip", "--date-sent",
                               "--media-code", "--circulation", "--freq-code", "--user4-code", "--follow-up-code",
                               "--encoding utf-8", "--quiet", "--json", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const Outcome version = batch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
    EXPECT_EQ(version.out.rfind("kav2csv ", 0), 0u) << version.out;
}

TEST_F(Kav2csvE2E, AReadOnlyListIsReadAsUsual) {
    ASSERT_EQ(chmod(list.file("DBASE.DAT").c_str(), 0444), 0);
    const Outcome r = batch({"mail", "--quiet", "-C", list.path(), "-o", work.file("out.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(work.read("out.csv"), mail_stored);
}

TEST_F(Kav2csvE2E, AHaltEndsWith255ItsReportOnStandardErrorAndInTheDumpFile) {
    std::string dat = list.read("DBASE.DAT");
    dat.resize(dat.size() - 195 - 10);  // the last live record cut short, 195 bytes a record
    list.write("DBASE.DAT", dat);
    for (int run = 1; run <= 2; ++run) {
        const Outcome r = batch({"mail", "-C", list.path(), "-o", work.file("out.csv")});
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find("ERROR CODE:36 INVALID DATA FILE"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << "nothing is drawn";
    }
    const std::string dump = list.read("RUNTIME.DMP");
    EXPECT_NE(dump.find("\\DBASE.DAT\r\n"), std::string::npos) << dump;
    const auto first = dump.find("ERROR CODE:36 INVALID DATA FILE\r\n");
    ASSERT_NE(first, std::string::npos) << dump;
    EXPECT_NE(dump.find("ERROR CODE:36 INVALID DATA FILE\r\n", first + 1), std::string::npos) << "appended";
    EXPECT_FALSE(work.exists("out.csv")) << "a halted export leaves no output that looks complete";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 2) << "stdout and stderr only";
}

// Not a terminal: no progress, only the summary. Deleted slots count
// wherever they are, the last one included.
TEST_F(Kav2csvE2E, SummaryCountsAsTextAndAsJson) {
    struct Case {
        std::vector<std::string> args;
        std::string summary;
    };
    const Case cases[] = {
        {{"mail"}, "kav2csv: 3 examined, 2 deleted, 0 rejected, 3 written\n"},
        {{"fax"}, "kav2csv: 3 examined, 2 deleted, 1 rejected, 2 written\n"},
        {{"mail", "--media-code", "AB", "--json"}, "{\"examined\":3,\"deleted\":2,\"rejected\":1,\"written\":2,\"complete\":true}\n"},
        {{"fax", "--quiet"}, ""},
        {{"fax", "--quiet", "--json"}, "{\"examined\":3,\"deleted\":2,\"rejected\":1,\"written\":2,\"complete\":true}\n"},
    };
    for (const Case& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"-C", list.path(), "-o", work.file("out.csv")});
        const Outcome r = batch(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.summary) << c.args[0];
    }
}

TEST_F(Kav2csvE2E, StandardOutputCarriesOnlyTheData) {
    const Outcome r = batch({"mail", "--json", "-C", list.path(), "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, mail_stored);
    EXPECT_EQ(r.err, "{\"examined\":3,\"deleted\":2,\"rejected\":0,\"written\":3,\"complete\":true}\n");
}

TEST_F(Kav2csvE2E, CodePage437LettersAsStoredOrAsUtf8) {
    for (const bool utf8 : {false, true}) {
        std::vector<std::string> args = {"mail", "--quiet", "-C", list.path(), "-o", work.file("out.csv")};
        if (utf8) args.insert(args.end(), {"--encoding", "utf-8"});
        const Outcome r = batch(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(work.read("out.csv"), utf8 ? mail_utf8 : mail_stored);
    }
}

// Host paths as the shell gives them: blanks in both, the output relative
// to the shell's directory, the run's own files in the list's directory.
TEST_F(Kav2csvE2E, HostPathsWithBlanksRelativeToTheShell) {
    const std::string spaced = work.file("my list");
    make_list(spaced);
    const std::string command = "cd " + quoted(work.path()) + " && " + quoted(program("kav2csv")) +
                                " mail --quiet -C 'my list' -o 'week 12 out.csv'";
    const auto r = e2e::run({"sh", "-c", command});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(work.read("week 12 out.csv"), mail_stored);
}

// A script may hand a pipe or a device as the output, as it would to a
// redirection: it is written to, never removed and replaced by a file.
TEST_F(Kav2csvE2E, AFifoAsTheOutputIsWrittenToAndStaysAFifo) {
    const std::string fifo = work.file("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Outcome r = batch({"mail", "--quiet", "-C", list.path(), "-o", fifo});
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the pipe was replaced";
    EXPECT_EQ(got, mail_stored);
}

TEST_F(Kav2csvE2E, ADeviceNodeAsTheOutputIsWrittenToAndStaysADevice) {
    struct Case {
        const char* name;
        dev_t device;
        int status;
    };
    const Case cases[] = {
        {"null", makedev(1, 3), 0},  // takes everything
        {"full", makedev(1, 7), 2},  // every write fails: no space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = work.file(c.name);
        if (mknod(node.c_str(), S_IFCHR | 0666, c.device) != 0) GTEST_SKIP() << "no right to make device nodes";
        const Outcome r = batch({"mail", "--quiet", "-C", list.path(), "-o", node});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(node), std::string::npos) << r.err;
        }
        EXPECT_TRUE(std::filesystem::is_character_file(node)) << "the device node was replaced";
    }
}

// On a terminal the progress line is drawn over itself and taken away
// again before the summary, whatever the terminal's width: the summary is
// all that stays.
TEST_F(Kav2csvE2E, OnATerminalOnlyTheSummaryStays) {
    TempDir big;
    const auto made = e2e::run({program("mklist"), big.path(), "--synthetic", "20000", "--seed", "5"});
    ASSERT_EQ(made.status, 0) << made.output;
    for (const int columns : {80, 50}) {
        SCOPED_TRACE(columns);
        e2e::PaneOptions options;
        options.columns = columns;
        e2e::TmuxPane pane({program("kav2csv"), "mail", "-C", big.path(), "-o", work.file("out.csv")}, options);
        EXPECT_EQ(pane.wait_for_exit(10s), 0) << pane.screen();
        // Everything the pane showed, rows scrolled off included (tmux's own
        // note on the ended program may scroll the summary off the screen).
        const std::string shown = pane.history();
        EXPECT_EQ(shown.find("records"), std::string::npos) << "the progress line is left behind:\n" << shown;
        EXPECT_EQ(shown.find("[#"), std::string::npos) << "the progress line is left behind:\n" << shown;
        EXPECT_NE(shown.find("kav2csv: 19457 examined, 543 deleted, 0 rejected, 19457 written"), std::string::npos)
            << shown;
    }
}

}  // namespace
