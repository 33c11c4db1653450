// kav2csv as a script runs it: exit codes and the one-line messages of its
// failures, the summary (text and JSON) over a list with deleted records,
// standard output for the data, host paths with blanks, and the list's
// code page 437 letters as stored or as UTF-8.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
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

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// Starts argv with one more variable in its environment and its standard
// output and error in files; the child's id, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& variable,
            const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(variable);
    std::vector<char*> env, args;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The child's exit code (128 + signal when a signal ended it); a child
// still running after ten seconds is killed and gives -1.
int wait_bounded(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Deleted records in the middle and at the end; names with é, ü and ñ,
// which the list stores as code page 437 (130, 129, 164), and Ω (234),
// which Latin-1 and Windows-1252 have not. The CSV is UTF-8, as a
// spreadsheet writes it.
const std::string list_csv =
    "NAME,ADD,CITY,ST,ZIP,FAX,U1,DELETED\n"
    "CAF\xC3\xA9 ANNE,1 RUE HAUTE,PARIS,FR,75001,555 123-4567,AB,\n"
    "OLD ONE,2 GONE ST,NOWHERE,NV,89001,555 000-0000,AB,1\n"
    "M\xC3\xBCLLER JO\xC3\xB1O,3 BERG WEG,BONN,DE,53111,,ab,\n"
    "PLAIN PAT,4 \xCE\xA9 ST,DOVER,DE,19901,555 765-4321,AB,\n"
    "LAST GONE,5 END RD,RENO,NV,89501,555 111-2222,AB,Y\n";

const std::string mail_stored =
    "\"CAF\x82 ANNE\",\"1 RUE HAUTE\",\"PARIS\",\"FR\",\"75001\"\r\n"
    "\"M\x81LLER JO\xA4O\",\"3 BERG WEG\",\"BONN\",\"DE\",\"53111\"\r\n"
    "\"PLAIN PAT\",\"4 \xEA ST\",\"DOVER\",\"DE\",\"19901\"\r\n";
const std::string mail_utf8 =
    "\"CAF\xC3\xA9 ANNE\",\"1 RUE HAUTE\",\"PARIS\",\"FR\",\"75001\"\r\n"
    "\"M\xC3\xBCLLER JO\xC3\xB1O\",\"3 BERG WEG\",\"BONN\",\"DE\",\"53111\"\r\n"
    "\"PLAIN PAT\",\"4 \xCE\xA9 ST\",\"DOVER\",\"DE\",\"19901\"\r\n";
// Windows-1252 and Latin-1 agree on these letters; Ω becomes ?.
const std::string mail_latin1 =
    "\"CAF\xE9 ANNE\",\"1 RUE HAUTE\",\"PARIS\",\"FR\",\"75001\"\r\n"
    "\"M\xFCLLER JO\xF1O\",\"3 BERG WEG\",\"BONN\",\"DE\",\"53111\"\r\n"
    "\"PLAIN PAT\",\"4 ? ST\",\"DOVER\",\"DE\",\"19901\"\r\n";

class Kav2csvE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* p : {"kav2csv", "mklist"}) {
            if (!std::filesystem::exists(program(p))) GTEST_FAIL() << p << " is not built";
        }
        make_list(list.path());
    }

    static void make_list(const std::string& where) {
        TempDir source;
        source.write("list.csv", list_csv);
        const auto r = e2e::run({program("mklist"), where, "--csv", source.file("list.csv")});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::map<std::string, std::string> list_bytes() const { return e2e::list_bytes(list); }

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
        {"no list in the directory",
         [this] { std::filesystem::create_directories(work.file("empty")); },
         {"mail", "-C", work.file("empty"), "-o", out},
         2,
         "kav2csv: " + work.file("empty") + "/SYSTEM.DAT: error 2 FILE NOT FOUND\n"},
        {"DBASE.DAT missing",
         [this] { std::filesystem::remove(list.file("DBASE.DAT")); },
         {"mail", "-C", list.path(), "-o", out},
         2,
         "DBASE.DAT: error 2 FILE NOT FOUND\n"},
        // The message names the file that is missing, not the list.
        {"a key file missing",
         [this] { std::filesystem::remove(list.file("DBASE.K03")); },
         {"mail", "-C", list.path(), "-o", out},
         2,
         "kav2csv: " + list.file("DBASE.K03") + ": error "},
        {"the memo file missing",
         [this] { std::filesystem::remove(list.file("DBASE.MEM")); },
         {"mail", "-C", list.path(), "-o", out},
         2,
         "kav2csv: " + list.file("DBASE.MEM") + ": error "},
        {"a read-only output",
         [this] {
             work.write("out.csv", "old\r\n");
             chmod(work.file("out.csv").c_str(), 0444);
         },
         {"fax", "-C", list.path(), "-o", out},
         2,
         "kav2csv: " + out + ": error 67 FILE OPENED READ-ONLY\n",
         "old\r\n"},
        {"the list's own file as the output",
         nullptr,
         {"fax", "-C", list.path(), "-o", list.file("dbase.dat")},
         2,
         "kav2csv: " + list.file("dbase.dat") + ": refused"},
        {"a hard link to one of the list's files as the output",
         [this] {
             std::filesystem::create_hard_link(list.file("DBASE.K02"), work.file("out.csv"));
         },
         {"fax", "-C", list.path(), "-o", out},
         2,
         "kav2csv: " + out + ": refused",
         std::nullopt},
        {"an invalid date",
         nullptr,
         {"fax", "-C", list.path(), "--date-sent", "13/45/89", "-o", out},
         1,
         "kav2csv: --date-sent: invalid date: 13/45/89\n"},
        {"an unknown option",
         nullptr,
         {"fax", "--fast", "-o", out},
         1,
         "kav2csv: unknown option '--fast'\nTry 'kav2csv --help'.\n"},
        {"fax or mail missing", nullptr, {"-o", out}, 1, "kav2csv: fax or mail is missing\n"},
        {"no output", nullptr, {"mail", "-C", list.path()}, 1, "kav2csv: -o FILE is missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(out);
        make_list(list.path() + "/fresh");  // a list nobody has damaged, to copy over the used one
        for (const auto& f : e2e::list_files) {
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
    for (const char* option :
         {"fax|mail",         "-o FILE",         "-C DIR",        "--begin-zip",  "--end-zip",
          "--date-sent",      "--media-code",    "--circulation", "--freq-code",  "--user4-code",
          "--follow-up-code", "--encoding NAME", "utf-8-bom",     "windows-1252", "latin1",
          "--header",         "--wait SECONDS",  "--quiet",       "--json",       "--version"}) {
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
    EXPECT_NE(dump.find("ERROR CODE:36 INVALID DATA FILE\r\n", first + 1), std::string::npos)
        << "appended";
    EXPECT_FALSE(work.exists("out.csv")) << "a halted export leaves no output that looks complete";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 2)
        << "stdout and stderr only";
}

// Not a terminal: no progress, only the summary. Deleted slots count
// wherever they are, the last one included.
TEST_F(Kav2csvE2E, SummaryCountsAsTextAndAsJson) {
    struct Case {
        std::vector<std::string> args;
        std::string summary;
    };
    const Case cases[] = {
        {{"mail"}, "kav2csv: 3 examined, 2 deleted, 0 rejected, 3 written, 0 replaced\n"},
        {{"fax"}, "kav2csv: 3 examined, 2 deleted, 1 rejected, 2 written, 0 replaced\n"},
        {{"mail", "--media-code", "AB", "--json"},
         "{\"examined\":3,\"deleted\":2,\"rejected\":1,\"written\":2,\"replaced\":0,\"complete\":"
         "true}\n"},
        {{"fax", "--quiet"}, ""},
        {{"fax", "--quiet", "--json"},
         "{\"examined\":3,\"deleted\":2,\"rejected\":1,\"written\":2,\"replaced\":0,\"complete\":"
         "true}\n"},
        // Ω has no place in Latin-1: one character replaced.
        {{"mail", "--encoding", "latin1"},
         "kav2csv: 3 examined, 2 deleted, 0 rejected, 3 written, 1 replaced\n"},
        // The header line is no record's: examined stays rejected + written.
        {{"fax", "--header"},
         "kav2csv: 3 examined, 2 deleted, 1 rejected, 2 written, 0 replaced\n"},
        {{"fax", "--header", "--media-code", "ZZ", "--json"},
         "{\"examined\":3,\"deleted\":2,\"rejected\":3,\"written\":0,\"replaced\":0,\"complete\":"
         "true}\n"},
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
    EXPECT_EQ(r.err,
              "{\"examined\":3,\"deleted\":2,\"rejected\":0,\"written\":3,\"replaced\":0,"
              "\"complete\":true}\n");
}

// The list's letters as stored or in the encoding asked for, with or
// without a first line naming the columns.
TEST_F(Kav2csvE2E, CodePage437LettersInEachEncodingWithOrWithoutAHeader) {
    const std::string header = "\"NAME\",\"ADD\",\"CITY\",\"ST\",\"ZIP\"\r\n";
    struct Case {
        std::vector<std::string> options;
        std::string output;
    };
    const Case cases[] = {
        {{}, mail_stored},
        {{"--encoding", "cp437", "--header"}, header + mail_stored},
        {{"--encoding=utf-8"}, mail_utf8},
        {{"--encoding", "UTF8", "--header"}, header + mail_utf8},
        {{"--encoding", "utf-8-bom", "--header"}, "\xEF\xBB\xBF" + header + mail_utf8},
        {{"--encoding", "utf-8-bom"}, "\xEF\xBB\xBF" + mail_utf8},
        {{"--encoding", "windows-1252"}, mail_latin1},
        {{"--encoding", "latin1", "--header"}, header + mail_latin1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"mail",      "--quiet", "-C",
                                         list.path(), "-o",      work.file("out.csv")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.empty() ? "as stored" : c.options[0] + " " + c.options.back());
        const Outcome r = batch(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(work.read("out.csv"), c.output);
    }
    // The header alone when no record is kept, and on the fax list its two columns.
    const Outcome r =
        batch({"fax", "--header", "--quiet", "--media-code", "ZZ", "-C", list.path(), "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"NAME\",\"FAX\"\r\n");
}

// One way of reading the command line: values attached or apart, short
// options bundled, -- before operands; each usage error is one line that
// names the problem, then the hint, exit 1, and nothing written.
TEST_F(Kav2csvE2E, CommandLineFollowsTheHostsConventions) {
    const std::string out = work.file("out.csv");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the first line of standard error; the summary for a run
    };
    const std::string run = "";
    const Case cases[] = {
        {{"mail", "-qC", list.path(), "-o" + out}, 0, run},
        {{"--output=" + out, "--directory", list.path(), "--quiet", "--", "mail"}, 0, run},
        {{"mail", "-C", list.path(), "-qo", out, "--begin-zip=-", "--end-zip", "99999"}, 0, run},
        {{"mail", "-C", list.path(), "--begin-zip", "-o", out},
         1,
         "kav2csv: option '--begin-zip' needs a value"},
        {{"mail", "-C", list.path(), "-o"}, 1, "kav2csv: option '-o' needs a value"},
        {{"mail", "-C", list.path(), "-o", out, "--begin-zip", "12345678"},
         1,
         "kav2csv: --begin-zip: '12345678' is longer than the field's 7 characters"},
        {{"mail", "-C", list.path(), "-o", out, "--freq-code=ABC"},
         1,
         "kav2csv: --freq-code: 'ABC' is longer than the field's 2 characters"},
        {{"mail", "-C", list.path(), "-o", out, "--json=yes"},
         1,
         "kav2csv: option '--json' takes no value"},
        {{"mail", "-C", list.path(), "-o", out, "-x"}, 1, "kav2csv: unknown option '-x'"},
        {{"mail", "-C", list.path(), "-o", out, "--e", "utf-8"},
         1,
         "kav2csv: ambiguous option '--e' (--encoding, --end-zip)"},
        {{"mail", "-C", list.path(), "-o", out, "--encoding", "ebcdic"},
         1,
         "kav2csv: --encoding: unknown encoding 'ebcdic' (one of cp437, utf-8, utf-8-bom, "
         "windows-1252, latin1)"},
        {{"mail", "-C", list.path(), "-o", out, "--wait", "soon"},
         1,
         "kav2csv: --wait: 'soon' is not a number of seconds"},
        {{"mail", "-C", list.path(), "-o", out, "--wait=-1"},
         1,
         "kav2csv: --wait: '-1' is not a number of seconds"},
        {{"mail", "fax", "-o", out}, 1, "kav2csv: unexpected argument 'fax'"},
        {{"--", "-o", out}, 1, "kav2csv: the first argument is fax or mail, not '-o'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::filesystem::remove(out);
        const Outcome r = batch(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.status == 0) {
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(work.read("out.csv"), mail_stored);
        } else {
            EXPECT_EQ(r.err, c.err + "\nTry 'kav2csv --help'.\n");
            EXPECT_FALSE(work.exists("out.csv"));
        }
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
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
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
    // The system's own device, which needs no right to make nodes.
    const Outcome full = batch({"mail", "--quiet", "--json", "-C", list.path(), "-o", "/dev/full"});
    EXPECT_EQ(full.status, 2) << full.err;
    EXPECT_NE(
        full.err.find(
            "\"written\":0,\"replaced\":0,\"complete\":false,\"error\":\"/dev/full: error 83"),
        std::string::npos)
        << full.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = work.file(c.name);
        if (mknod(node.c_str(), S_IFCHR | 0666, c.device) != 0)
            GTEST_SKIP() << "no right to make device nodes";
        const Outcome r = batch({"mail", "--quiet", "--json", "-C", list.path(), "-o", node});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(
                r.err.rfind(
                    "kav2csv: " + node + ": error 83 UNKNOWN ERROR (No space left on device)\n", 0),
                0u)
                << r.err;
            EXPECT_NE(
                r.err.find("\"written\":0,\"replaced\":0,\"complete\":false,\"error\":\"" + node),
                std::string::npos)
                << r.err;
        } else {
            EXPECT_NE(r.err.find("\"written\":3,\"replaced\":0,\"complete\":true}"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_TRUE(std::filesystem::is_character_file(node)) << "the device node was replaced";
    }
}

// On a terminal the progress line is drawn over itself and taken away
// again before the summary, whatever the terminal's width: the summary is
// all that stays.
TEST_F(Kav2csvE2E, OnATerminalOnlyTheSummaryStays) {
    TempDir big;
    const auto made =
        e2e::run({program("mklist"), big.path(), "--synthetic", "20000", "--seed", "5"});
    ASSERT_EQ(made.status, 0) << made.output;
    for (const int columns : {80, 50}) {
        SCOPED_TRACE(columns);
        e2e::PaneOptions options;
        options.columns = columns;
        e2e::TmuxPane pane(
            {program("kav2csv"), "mail", "-C", big.path(), "-o", work.file("out.csv")}, options);
        EXPECT_EQ(pane.wait_for_exit(10s), 0) << pane.screen();
        // Everything the pane showed, rows scrolled off included (tmux's own
        // note on the ended program may scroll the summary off the screen).
        const std::string shown = pane.history();
        EXPECT_EQ(shown.find("records"), std::string::npos) << "the progress line is left behind:\n"
                                                            << shown;
        EXPECT_EQ(shown.find("[#"), std::string::npos) << "the progress line is left behind:\n"
                                                       << shown;
        EXPECT_NE(shown.find("kav2csv: 19457 examined, 543 deleted, 0 rejected, 19457 written"),
                  std::string::npos)
            << shown;
    }
}

// A name that is a symbolic link is written through, as a shell's
// redirection writes through one: the link stays a link, whatever it
// points at gets the export (a file is replaced whole, a device is written
// into, a missing file is made).
TEST_F(Kav2csvE2E, ASymbolicLinkAsTheOutputIsFollowed) {
    struct Case {
        const char* what;
        std::string target;
        bool target_is_file;
    };
    const Case cases[] = {
        {"to a file elsewhere", work.file("elsewhere/real.csv"), true},
        {"to a file not there yet", work.file("elsewhere/new.csv"), true},
        {"to a device", "/dev/null", false},
    };
    std::filesystem::create_directory(work.file("elsewhere"));
    work.write("elsewhere/real.csv", "old\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(work.file("link.csv"));
        std::filesystem::create_symlink(c.target, work.file("link.csv"));
        const Outcome r =
            batch({"mail", "--quiet", "-C", list.path(), "-o", work.file("link.csv")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_symlink(work.file("link.csv")));
        EXPECT_EQ(std::filesystem::read_symlink(work.file("link.csv")), c.target);
        if (c.target_is_file) {
            EXPECT_EQ(
                work.read(std::filesystem::path(c.target).lexically_relative(work.path()).string()),
                mail_stored);
        } else {
            EXPECT_TRUE(std::filesystem::is_character_file(c.target));
        }
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(work.file("elsewhere")))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"new.csv", "real.csv"})) << "no temporary file stays";
}

// A link to the process's standard output (as /dev/stdout is) reaches the
// descriptor the shell handed over: the export goes into the file the
// shell opened, appending where the shell appends, and the link stays.
// (The link is the test's own, so that a fault here cannot replace the
// system's /dev/stdout.)
TEST_F(Kav2csvE2E, ALinkToStandardOutputWritesIntoWhatTheShellOpened) {
    std::filesystem::create_symlink("/proc/self/fd/1", work.file("stdout-link"));
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? ">>" : ">");
        work.write("f.csv", "old\r\n");
        const std::string command =
            quoted(program("kav2csv")) + " mail --quiet -C " + quoted(list.path()) + " -o " +
            quoted(work.file("stdout-link")) + (append ? " >>" : " >") + quoted(work.file("f.csv"));
        const auto r = e2e::run({"sh", "-c", command});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(work.read("f.csv"), (append ? "old\r\n" : "") + mail_stored);
        EXPECT_TRUE(std::filesystem::is_symlink(work.file("stdout-link")));
    }
}

// Standard output is written as the export goes: no copy anywhere, so a
// missing temporary directory changes nothing, and a reader that stops
// reading ends the export at once, quietly, as SIGPIPE ends a program.
TEST_F(Kav2csvE2E, StandardOutputNeedsNoTemporaryFileAndStopsWithItsReader) {
    TempDir big, tmp;
    const auto made =
        e2e::run({program("mklist"), big.path(), "--synthetic", "50000", "--seed", "9"});
    ASSERT_EQ(made.status, 0) << made.output;

    const auto missing = e2e::run({"sh", "-c",
                                   "TMPDIR=/nonexistent/tmp " + quoted(program("kav2csv")) +
                                       " mail --quiet -C " + quoted(list.path()) + " -o -"});
    EXPECT_EQ(missing.status, 0) << missing.output;
    EXPECT_EQ(missing.output, mail_stored);

    const std::string command =
        "{ TMPDIR=" + quoted(tmp.path()) + " " + quoted(program("kav2csv")) + " mail -C " +
        quoted(big.path()) + " -o - 2>" + quoted(work.file("err")) + "; echo $? >" +
        quoted(work.file("status")) + "; } | head -c 10 >" + quoted(work.file("got"));
    const auto r = e2e::run({"sh", "-c", command});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(work.read("status"), "141\n");
    EXPECT_EQ(work.read("err"), "") << "no summary";
    EXPECT_EQ(work.read("got").size(), 10u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// SIGINT, SIGTERM and SIGHUP at random moments of a long export: the run
// ends through its normal end with 128 + the signal and says it was
// interrupted. Standard output then holds whole lines only, as many as the
// summary says; a named file is left as it was, and no copy of the list's
// names stays anywhere.
TEST_F(Kav2csvE2E, SignalsAtRandomMomentsLeaveWholeLinesOrTheOldFile) {
    TempDir big, tmp;
    const auto made =
        e2e::run({program("mklist"), big.path(), "--synthetic", "200000", "--seed", "4"});
    ASSERT_EQ(made.status, 0) << made.output;
    std::mt19937 random(std::random_device{}());
    const unsigned seed = random();
    random.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A run of the 200,000 records takes some 20 to 40 ms, more under a
    // sanitizer: most signals must come while it runs.
    std::uniform_int_distribution<int> delay_ms(2, 40);
    int interrupted = 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool to_stdout : {false, true}) {
            for (int round = 0; round < 3; ++round) {
                const int delay = delay_ms(random);
                SCOPED_TRACE(std::string(strsignal(sig)) + (to_stdout ? " -o -" : " -o FILE") +
                             " after " + std::to_string(delay) + " ms");
                work.write("out.csv", "old\r\n");
                const std::string env = "TMPDIR=" + tmp.path();
                std::vector<std::string> argv = {program("kav2csv"),
                                                 "mail",
                                                 "--json",
                                                 "-C",
                                                 big.path(),
                                                 "-o",
                                                 to_stdout ? "-" : work.file("out.csv")};
                const pid_t pid = spawn(argv, env, work.file("stdout"), work.file("stderr"));
                ASSERT_GT(pid, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                ASSERT_EQ(::kill(pid, sig), 0);
                const int status = wait_bounded(pid);
                const std::string err = work.read("stderr");
                if (status == 0) {  // it was done before the signal came
                    EXPECT_NE(err.find("\"complete\":true"), std::string::npos) << err;
                    continue;
                }
                EXPECT_EQ(status, 128 + sig) << err;
                const std::string out = work.read("stdout");
                EXPECT_EQ(work.read("out.csv"), "old\r\n");
                std::vector<std::string> left;
                for (const auto& e : std::filesystem::directory_iterator(work.path()))
                    left.push_back(e.path().filename().string());
                std::sort(left.begin(), left.end());
                EXPECT_EQ(left, (std::vector<std::string>{"out.csv", "stderr", "stdout"}));
                EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
                if (err.empty()) {
                    // The signal came before the program could take it (a slow
                    // start, under a sanitizer): it ended by the signal itself,
                    // having made and written nothing.
                    EXPECT_EQ(out, "");
                    continue;
                }
                ++interrupted;
                EXPECT_EQ(err.rfind("kav2csv: interrupted by SIG", 0), 0u) << err;
                if (std::count(err.begin(), err.end(), '\n') == 1) {
                    // Ended before the scan began (a slow start): nothing written.
                    EXPECT_EQ(out, "");
                    continue;
                }
                EXPECT_NE(err.find("\"complete\":false"), std::string::npos) << err;
                EXPECT_TRUE(out.empty() || out.substr(out.size() - 2) == "\r\n")
                    << "cut inside a line";
                const auto lines = std::count(out.begin(), out.end(), '\n');
                EXPECT_NE(err.find("\"written\":" + std::to_string(lines) + ","), std::string::npos)
                    << err;
            }
        }
    }
    EXPECT_GT(interrupted, 0) << "no signal came in time to interrupt a run";
}

}  // namespace
