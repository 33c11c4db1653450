// kavlist dump: a small list with awkward texts dumped in each format and
// read back by clients nobody here wrote (Python's csv and json modules,
// the sqlite3 command); the command line's refusals; and what a failed,
// interrupted or cut-off dump leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "datafile/declaration.h"
#include "kavlist/dump_command.h"
#include "kavlist/dump_fixture.h"
#include "kavlist/list_reader.h"
#include "mklist/mklist.h"
#include "platform/little_endian.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::byte_run;
using testing_support::Fixture;
using testing_support::hex;
using testing_support::run_command;
using testing_support::TempDir;

// Spliced unquoted into shell commands and also handed to execl as it is, so it has to be a plain
// path without spaces or shell characters.
const std::string kavlist = KAVLIST_COMMAND;
const std::string checker = std::string(TESTS_DIR) + "/kavlist/dump_check.py";

// Gives each test a new list in one directory and an empty second directory for output. They are
// kept apart so that a test can claim that nothing at all was written by finding out_ empty.
class Dump : public testing::Test {
  protected:
    // The list and the JSON the checker compares with come from the same fixture_, so the expected
    // values cannot drift from the stored ones.
    void SetUp() override {
        fixture_.write(list_.path());
        list_.write("list.json", fixture_.listing());
    }
    // Only builds the command; the caller runs it. The arguments go in as shell text, so callers
    // quote their own paths and may add a redirection, as the /dev/full case does.
    std::string dump(const std::string& args) const {
        return kavlist + " -C '" + list_.path() + "' dump " + args;
    }
    // The checker gets the expected records from list.json and works on its own reading of the
    // dump, without any of the C++ code under test.
    std::string check(const std::string& args) const {
        return "python3 '" + checker + "' --list '" + list_.file("list.json") + "' " + args;
    }

    Fixture fixture_;
    TempDir list_, out_;
};

TEST_F(Dump, EveryFormatReadsBackAsStored) {
    struct Case {
        const char* dump_args;
        const char* check_args;
    };
    // The two argument lists differ where the two programs do: the dump takes a table name in
    // either case while the checker is given it in capitals, and --encoding cp437 becomes --cp437.
    const Case cases[] = {
        {"--format csv", "--format csv"},
        {"--format csv --deleted --table system", "--format csv --deleted --table SYSTEM"},
        {"--format csv --deleted --encoding cp437", "--format csv --deleted --cp437"},
        {"--format jsonl --deleted", "--format jsonl --deleted"},
        {"--format jsonl --encoding cp437", "--format jsonl --cp437"},
        {"--format jsonl --table SYSTEM", "--format jsonl --table SYSTEM"},
        {"--format sqlite", "--format sqlite"},
        {"--format sqlite --deleted", "--format sqlite --deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump_args);
        const std::string file = out_.file("dump");
        // Without this a dump that wrote nothing could pass on the file of the case before.
        // Replacing an existing file has tests of its own below.
        fs::remove(file);
        const auto d = run_command(dump(std::string(c.dump_args) + " -o '" + file + "'"));
        // Fatal, since without a finished dump the checker has nothing to read.
        ASSERT_EQ(d.exit, 0) << d.err;
        EXPECT_EQ(d.err, "");
        const auto r = run_command(check(std::string(c.check_args) + " --dump '" + file + "'"));
        EXPECT_EQ(r.exit, 0) << r.err << r.out;
    }
}

TEST_F(Dump, TextFormatsGoToStandardOutputByDefault) {
    const auto csv = run_command(dump("--format csv"));
    ASSERT_EQ(csv.exit, 0) << csv.err;
    // The first 12 characters are the start of the header line: "record" and "NAME", each with its
    // comma. The JSON check below also takes 12, up to the comma after the record number.
    EXPECT_EQ(csv.out.substr(0, 12), "record,NAME,");
    EXPECT_EQ(csv.out.find("Gone"), std::string::npos);  // deleted records only with --deleted
    // An explicit "-o -" has to mean the same as no -o at all.
    const auto jsonl = run_command(dump("--format jsonl --table system -o -"));
    ASSERT_EQ(jsonl.exit, 0) << jsonl.err;
    EXPECT_EQ(jsonl.out.substr(0, 12), "{\"record\":1,");
    // One newline is one record: SYSTEM holds a single one, and its line is ended.
    EXPECT_EQ(std::count(jsonl.out.begin(), jsonl.out.end(), '\n'), 1);
}

// The SQL travels inside double quotes in a shell command, so it may use single quotes only, and
// no dollar sign or backtick. Rows come back as the sqlite3 command prints them, with | between
// columns and a newline after each row. The exit check is an EXPECT because a fatal ASSERT cannot
// stand in a function that returns a value.
std::string sqlite(const std::string& db, const std::string& sql) {
    const auto r = run_command("sqlite3 '" + db + "' \"" + sql + "\"");
    EXPECT_EQ(r.exit, 0) << r.err;
    return r.out;
}

TEST_F(Dump, SqliteHasTypedColumnsTheKeysAsIndexesAndPassesItsOwnCheck) {
    const std::string db = out_.file("list.db");
    const auto d = run_command(dump("--format sqlite -o '" + db + "'"));
    ASSERT_EQ(d.exit, 0) << d.err;
    EXPECT_EQ(sqlite(db, "PRAGMA integrity_check"), "ok\n");
    // Sorted by name, so the expected text does not hang on the order in which the indexes were
    // made: eight on DBASE and one on SYSTEM.
    EXPECT_EQ(
        sqlite(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY 1"),
        "DBASE_K_FAX|DBASE\nDBASE_K_FC|DBASE\nDBASE_K_NAM|DBASE\nDBASE_K_U1|DBASE\n"
        "DBASE_K_U2|DBASE\nDBASE_K_U3|DBASE\nDBASE_K_U4|DBASE\nDBASE_K_ZIP|DBASE\n"
        "SYSTEM_K_REC|SYSTEM\n");
    // Each index on its key's field.
    EXPECT_EQ(sqlite(db,
                     "SELECT group_concat(i.name || ':' || c.name, ' ') FROM sqlite_master i, "
                     "pragma_index_info(i.name) c WHERE i.type = 'index'"),
              "DBASE_K_NAM:NAME DBASE_K_ZIP:ZIP DBASE_K_FAX:FAX DBASE_K_U1:U1 DBASE_K_U2:U2 "
              "DBASE_K_U3:U3 DBASE_K_U4:U4 DBASE_K_FC:FC SYSTEM_K_REC:REC\n");
    // typeof tells the type of the stored value, not of the declared column, so a number written
    // as text would show here. DATSNT stays a number, with its readable date beside it in
    // DATSNT_DATE.
    EXPECT_EQ(sqlite(db,
                     "SELECT typeof(record), typeof(NAME), typeof(U2), typeof(DATSNT), "
                     "typeof(DATSNT_DATE), typeof(NOTES) FROM DBASE WHERE record = 1"),
              "integer|text|integer|integer|text|text\n");
    // The ZIP is matched as text, which keeps its leading zero; as a number it would be 2134. The
    // name brings a comma, double quotes and a backslash through unharmed.
    EXPECT_EQ(sqlite(db, "SELECT record, NAME, FAX, DATSNT_DATE FROM DBASE WHERE ZIP = '02134'"),
              "1|Smith, \"Bob\" \\ Jr.|617 555-0123|1989-01-05\n");
    // count(*) counts rows, while count of a column leaves out NULLs. So 4|2 says that four live
    // records are there and that two of them have NULL for a date.
    EXPECT_EQ(sqlite(db, "SELECT count(*), count(DATSNT_DATE) FROM DBASE"), "4|2\n");
    // pk is the column's place in the primary key, and 0 for a column outside it, so 1 shows that
    // record is the key.
    EXPECT_EQ(sqlite(db, "SELECT pk FROM pragma_table_info('DBASE') WHERE name = 'record'"), "1\n");
}

TEST_F(Dump, SqliteWithCodePage437KeepsTheBytes) {
    const std::string db = out_.file("list.db");
    const auto d = run_command(dump("--format sqlite --encoding cp437 -o '" + db + "'"));
    ASSERT_EQ(d.exit, 0) << d.err;
    // Compared as hex so that no byte has to pass through the command's text output. SQLite's hex
    // gives capitals, hence lower to match the helper's digits.
    EXPECT_EQ(sqlite(db, "SELECT lower(hex(NAME)) FROM DBASE WHERE record = 2"),
              hex(byte_run(0x80, 35)) + "\n");
}

// A wrong command line exits with 1, where the tests below get 2 for a list or an output that
// fails. The message column holds only a part to be found in the error text.
TEST_F(Dump, RefusesWhatCannotBeDoneBeforeWritingAnything) {
    struct Case {
        const char* args;
        int exit;
        const char* message;
    };
    const Case cases[] = {
        {"", 1, "--format is missing"},
        {"--format xml", 1, "--format: 'xml' is not sqlite, postgres, csv or jsonl"},
        {"--format sqlite", 1, "--format sqlite writes a database file: name it with -o FILE"},
        {"--format sqlite -o -", 1, "name it with -o FILE"},
        {"--format sqlite --table dbase -o x.db", 1, "the sqlite format writes both tables"},
        {"--format postgres --table system", 1, "the postgres format writes both tables"},
        {"--format postgres --encoding cp437", 1, "the postgres format takes UTF-8 text only"},
        {"--format csv --encoding latin1", 1, "--encoding: 'latin1' is not utf-8 or cp437"},
        {"--format csv --table people", 1, "--table: 'people' is not dbase or system"},
        {"--format csv extra", 1, "unexpected argument 'extra'"},
        {"--format csv -o", 1, "-o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Run from inside out_, so that a relative name such as x.db, or a file made under some
        // default name, would land where the emptiness check looks.
        const auto r = run_command("cd '" + out_.path() + "' && " + dump(c.args));
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // The directory serves all the cases, so a file left by one of them makes the later ones
        // fail too; the first failure is the one to look at.
        EXPECT_TRUE(fs::is_empty(out_.path()));
    }
}

// Stands outside the Dump fixture because it needs a directory with no list in it.
TEST(DumpList, AListThatCannotBeReadMakesNoOutput) {
    const TempDir empty, out;
    const auto r = run_command(kavlist + " -C '" + empty.path() + "' dump --format csv -o '" +
                               out.file("x.csv") + "'");
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("kavlist: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DBASE.DAT"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// Bytes of a list's file changed in place.
void poke(const std::string& path, std::uint64_t at, std::string_view bytes) {
    // Opening for reading and writing together keeps the contents; for writing alone it would
    // empty the file. It also means the file has to be there already.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(Dump, AListTheExportsWouldRefuseIsNotDumped) {
    const std::string dat = list_.file("DBASE.DAT"), mem = list_.file("DBASE.MEM");
    // Read while the list is still sound. Each case writes the same list again, so the offset
    // found here holds for all of them.
    const std::string header = list_.read("DBASE.DAT").substr(0, datafile::DataFileHeader::size);
    const auto offset = platform::decode_u32le_at(
        std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()),
        datafile::DataFileHeader::data_offset_offset);
    struct Case {
        const char* damage;
        // A function and not an action done at once: the damage has to wait until the loop has
        // written the list anew.
        std::function<void()> make;
        std::string message;
    };
    // The memo case overwrites four bytes from the second byte of record 1. 0f 27 00 00 read with
    // the low byte first is 0x270F, or 9999, the block named in the message. The length 4 is given
    // because the string would otherwise end at its first zero byte. Cutting 10 bytes off the end
    // reaches only the last of the five slots, which are the four live records and the deleted
    // one.
    const Case cases[] = {
        {"not a data file", [&] { poke(dat, 0, "XY"); }, dat + ": signature: "},
        {"cut short", [&] { fs::resize_file(dat, fs::file_size(dat) - 10); },
         dat + ": the file ends inside record 5 of 5"},
        {"memo outside its file", [&] { poke(dat, offset + 1, std::string("\x0f\x27\0\0", 4)); },
         mem + ": record 1: its memo goes on at block 9999, outside the file"},
        {"memo file missing", [&] { fs::remove(mem); }, mem + ": not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        // Starts over from an empty directory, since one case removes the memo file and the others
        // change DBASE.DAT.
        fs::remove_all(list_.path());
        fs::create_directory(list_.path());
        fixture_.write(list_.path());
        c.make();
        const auto r = run_command(dump("--format csv -o '" + out_.file("out.csv") + "'"));
        EXPECT_EQ(r.exit, 2);
        // rfind with position 0 matches only at the very start, so this is a "begins with" test.
        // It leaves room for further words after the message, as in the signature case.
        EXPECT_EQ(r.err.rfind("kavlist: " + c.message, 0), 0u) << r.err;
        EXPECT_TRUE(fs::is_empty(out_.path()));
    }
}

TEST_F(Dump, RefusesAListHeldByAnotherProgram) {
    kavlist::ListDirectory dir(list_.path());
    // The test process itself plays the other program. The file has to stay open until the command
    // below has ended, which the scope of held sees to.
    kavlist::ListFile held(dir, datafile::dbase_declaration());
    std::string error;
    ASSERT_EQ(held.open(kavlist::Sharing::read_write_deny_all, error), kavlist::OpenStatus::opened)
        << error;
    const auto r = run_command(dump("--format jsonl"));
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err,
              "kavlist: " + list_.file("DBASE.DAT") + ": the list is in use by another program\n");
    EXPECT_EQ(r.out, "");
}

// The worst choice of output, the very file the table is read from. The arguments are well formed,
// so this exits with 2 and not as a command line error.
TEST_F(Dump, RefusesToPutItselfInThePlaceOfTheList) {
    const std::string before = list_.read("SYSTEM.DAT");
    const auto r =
        run_command(dump("--format csv --table system -o '" + list_.file("SYSTEM.DAT") + "'"));
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("refused: the dump would replace a file of the list"), std::string::npos)
        << r.err;
    EXPECT_EQ(list_.read("SYSTEM.DAT"), before);
}

// The old file, and the directory around it, as they were before a dump failed.
void expect_left_as_it_was(const TempDir& dir, const std::string& name, const std::string& bytes) {
    EXPECT_EQ(dir.read(name), bytes);
    std::vector<std::string> names;
    // Collects all the names in the directory, so that a leftover is caught whatever it is called,
    // and is shown by name when the comparison fails.
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{name}) << "a temporary file was left";
}

// Calls run_dump inside the test process, because the faults are put in through the system call
// table that is passed to it and a separate command could not be given one.
TEST_F(Dump, AFailedOutputLeavesTheOldFileAsItWas) {
    using platform::SysCallKind;
    struct Case {
        const char* format;
        platform::Fault fault;
        const char* message;  // after "kavlist: FILE: "
    };
    // Goes through the steps of putting a file in place: making the temporary file, writing, fsync
    // and rename. The sqlite format has no write case here because SQLite does its own writing;
    // the ulimit run in the next test covers that. The mkstemp messages stop before the
    // directory's name.
    const Case cases[] = {
        {"csv", {SysCallKind::write, 1, ENOSPC}, "cannot write: No space left on device"},
        {"jsonl", {SysCallKind::write, 1, EIO}, "cannot write: Input/output error"},
        {"csv", {SysCallKind::mkstemp, 1, EACCES}, "cannot make a temporary file in "},
        {"sqlite", {SysCallKind::mkstemp, 1, EACCES}, "cannot make a temporary file in "},
        {"jsonl", {SysCallKind::fsync, 1, EIO}, "cannot write: Input/output error"},
        {"sqlite", {SysCallKind::fsync, 1, ENOSPC}, "cannot write: No space left on device"},
        {"csv", {SysCallKind::rename, 1, EXDEV}, "cannot replace it: Invalid cross-device link"},
        {"sqlite", {SysCallKind::rename, 1, EIO}, "cannot replace it: Input/output error"},
    };
    const std::string old = "the dump of yesterday\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.message);
        // A new directory for each case, so that a leftover is charged to the case that made it.
        const TempDir dir;
        dir.write("out", old);
        const std::string out = dir.file("out");
        // run_dump writes its error to this process's own standard error. The capture has to be
        // ended by GetCapturedStderr before the next case starts another.
        testing::internal::CaptureStderr();
        const int code =
            kavlist::run_dump({"kavlist", list_.path()}, {"--format", c.format, "-o", out},
                              platform::with_faults(platform::real_syscalls(), {c.fault}));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, kavlist::exit_failed);
        EXPECT_EQ(err.rfind("kavlist: " + out + ": " + c.message, 0), 0u) << err;
        expect_left_as_it_was(dir, "out", old);
    }
}

TEST_F(Dump, AnOutputThatCannotBeMadeIsNamed) {
    const auto dir = run_command(dump("--format csv -o '" + out_.path() + "'"));
    EXPECT_EQ(dir.exit, 2);
    EXPECT_EQ(dir.err, "kavlist: " + out_.path() + ": Is a directory\n");
    // Each write to /dev/full fails with ENOSPC. The redirection is done by the shell, so the
    // program sees only standard output and names that instead of a file.
    const auto full = run_command(dump("--format jsonl > /dev/full"));
    EXPECT_EQ(full.exit, 2);
    EXPECT_EQ(full.err, "kavlist: standard output: cannot write: No space left on device\n");
    // SQLite's own writes fail when the file may not grow.
    out_.write("list.db", "old");
    // The limit lets no file grow past a few KiB. Going over it normally kills the process with
    // SIGXFSZ; the ignored signal is inherited by the command, so the write fails with an error
    // that the dump can report and clean up after.
    const auto limited = run_command("ulimit -f 8; trap '' XFSZ; " +
                                     dump("--format sqlite -o '" + out_.file("list.db") + "'"));
    EXPECT_EQ(limited.exit, 2);
    EXPECT_EQ(limited.err.rfind("kavlist: " + out_.file("list.db") + ": ", 0), 0u) << limited.err;
    expect_left_as_it_was(out_, "list.db", "old");
}

TEST_F(Dump, ReplacesTheFileBehindALinkAndKeepsItsMode) {
    out_.write("real.csv", "old");
    // 0640 differs from the 0600 that mkstemp gives and from the usual 0644 of a new file, so only
    // a mode carried over from the old file passes.
    ASSERT_EQ(chmod(out_.file("real.csv").c_str(), 0640), 0);
    // The link's target is relative and so is looked up from the link's own directory, not from
    // where the command runs.
    fs::create_symlink("real.csv", out_.file("link.csv"));
    const auto r = run_command(dump("--format csv -o '" + out_.file("link.csv") + "'"));
    ASSERT_EQ(r.exit, 0) << r.err;
    // A rename onto the link's own path would put a plain file in its place and leave real.csv
    // old, so the link has to be followed first.
    EXPECT_TRUE(fs::is_symlink(out_.file("link.csv")));
    EXPECT_EQ(out_.read("real.csv").substr(0, 12), "record,NAME,");
    struct stat st {};
    ASSERT_EQ(stat(out_.file("real.csv").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A list large enough that a dump is still at work when a signal comes, and
// that its output fills a pipe.
class LargeDump : public testing::Test {
  protected:
    // Written once for the whole suite, as 300000 records take time. The tests share this list and
    // so may only read it.
    static void SetUpTestSuite() {
        list_ = new TempDir;
        std::string error;
        ASSERT_TRUE(mklist::write_list(list_->path(), mklist::synthetic_list(300000, 3),
                                       mklist::system_records(), {}, error))
            << error;
    }
    static void TearDownTestSuite() {
        delete list_;
        list_ = nullptr;
    }
    // A pointer, so that the directory is made when the suite starts and not while the program's
    // statics are being set up.
    static TempDir* list_;
};
TempDir* LargeDump::list_ = nullptr;

TEST_F(LargeDump, ASignalEndsTheDumpAndTakesItsTemporaryFile) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const TempDir out;
        out.write("list.db", "old");
        // Forked directly instead of going through run_command, so that pid is the dump itself;
        // the signal must not go to a shell in between.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string target = out.file("list.db");
            execl(kavlist.c_str(), "kavlist", "-C", list_->path().c_str(), "dump", "--format",
                  "sqlite", "-o", target.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the cleanup of the parent's objects, which
            // the child has as copies, and 127 matches none of the expected codes.
            _exit(127);
        }
        // Once the temporary file is there, the dump is under way.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The old list.db is one entry and the temporary file the second. The time limit keeps a
        // dump that never makes one from hanging the test.
        while (std::distance(fs::directory_iterator(out.path()), {}) < 2 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Gives the dump time to get into its writing, so that the signal does not find it just
        // after the file was made.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The dump has to exit by itself and not be killed by the signal, since only a program
        // that is still running can remove its temporary file. SIGTERM is 15, so its code is 143;
        // SIGINT gives 130 and SIGHUP 129.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        expect_left_as_it_was(out, "list.db", "old");
    }
}

TEST_F(LargeDump, AReaderThatGoesAwayEndsItAsABrokenPipe) {
    // Needs bash for PIPESTATUS, whose first entry is the dump's status and not that of head. The
    // list's path has no quotes of its own because the whole script is already in single quotes.
    const auto r = run_command("bash -c '" + kavlist + " -C " + list_->path() +
                               " dump --format csv | head -c 100 >/dev/null; "
                               "echo ${PIPESTATUS[0]}'");
    // 141 is 128 + 13, the number of SIGPIPE. The dump ends without a message, as other programs
    // do in a pipe.
    EXPECT_EQ(r.out, "141\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
