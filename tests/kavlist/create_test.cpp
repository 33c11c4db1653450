// kavlist create: where -C and DIR put the list, and that it is mklist's
// command under the other name (its own messages, the same files).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::run_command;
using testing_support::TempDir;

const std::string kavlist = KAVLIST_COMMAND, mklist = MKLIST_COMMAND;

// Every file of a list directory with its bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
    // The map sorts by file name, so two directories compare equal whatever order
    // directory_iterator, which promises none, visits them in.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // Binary mode keeps line ends as they are, so the comparison is of the stored bytes.
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

TEST(KavlistCreate, MinusCAndDirPlaceTheList) {
    TempDir work;
    // Only "cwd" is made beforehand, because the shell must be able to enter it; the command has
    // to create the other directories itself.
    std::filesystem::create_directories(work.file("cwd"));
    struct Case {
        std::string args;   // after the program's name
        std::string where;  // the list's directory, under work
    };
    // A relative DIR lands under -C, with or without a trailing slash: "-C b create sub" fills
    // b/sub. A full path as DIR wins over -C, and with neither the list goes to the current
    // directory.
    const Case cases[] = {
        {"-C " + work.file("a") + " create", "a"},
        {"-C " + work.file("b") + " create sub", "b/sub"},
        {"-C " + work.file("b") + "/ create sub2", "b/sub2"},
        {"-C " + work.file("ignored") + " create " + work.file("c"), "c"},
        {"create", "cwd"},
        {"create d", "cwd/d"},
    };
    // The record count and the seed must match those given to kavlist below, or the generated
    // files would differ.
    const auto made =
        run_command(mklist + " " + work.file("by-mklist") + " --synthetic 60 --seed 4");
    ASSERT_EQ(made.exit, 0) << made.err;
    const auto expected = files_of(work.file("by-mklist"));
    // Without a known file count, an empty reference directory would match an equally empty result
    // and the loop would prove nothing.
    ASSERT_EQ(expected.size(), 12u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = run_command("cd '" + work.file("cwd") + "' && " + kavlist + " " + c.args +
                                   " --synthetic 60 --seed 4");
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("kavlist: 60 records written to ", 0), 0u) << r.out;
        // The maps are compared inside EXPECT_TRUE so that a failure prints the short message and
        // not the bytes of every file.
        EXPECT_TRUE(files_of(work.file(c.where)) == expected) << "the same files as mklist's";
    }
    // The full path given as DIR replaced this directory, and it must not be left behind empty
    // either.
    EXPECT_FALSE(work.exists("ignored"));
}

TEST(KavlistCreate, SpeaksAsTheCommandItRunsAs) {
    TempDir work;
    const std::string list = work.file("list");
    // This list has to exist before the table runs: the first row expects to be refused because of
    // it, and the last one replaces it with --force.
    ASSERT_EQ(run_command(kavlist + " -C " + list + " create --synthetic 5").exit, 0);
    struct Case {
        std::string command;
        int exit;
        std::string out_starts, err;
    };
    // The rows run in order on the same list. Exit 2 stands for a list already in place, exit 1
    // for a command line that is wrong.
    const Case cases[] = {
        {kavlist + " -C " + list + " create --synthetic 5", 2, "",
         "kavlist: " + list + "/DBASE.DAT: a list is already there (use --force to replace it)\n"},
        {kavlist + " -C " + list + " create", 1, "",
         "kavlist: give either --synthetic N or --csv FILE\nTry 'kavlist create --help'.\n"},
        {kavlist + " create --version", 1, "",
         "kavlist: unknown option '--version'\nTry 'kavlist create --help'.\n"},
        {kavlist + " create a b --synthetic 5", 1, "",
         "kavlist: unexpected argument 'b'\nTry 'kavlist create --help'.\n"},
        {kavlist + " create '' --synthetic 5", 1, "",
         "kavlist: the directory of the list is empty\nTry 'kavlist create --help'.\n"},
        {kavlist + " create --help", 0, "usage: kavlist [-C DIR] create [DIR] (--synthetic N", ""},
        {mklist + " --help", 0, "usage: mklist DIR (--synthetic N", ""},
        {mklist + " --synthetic 5", 1, "",
         "mklist: the directory of the list is missing\nTry 'mklist --help'.\n"},
        {kavlist + " -C " + list + " create --force --synthetic 7", 0,
         "kavlist: 7 records written to " + list + "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto r = run_command(c.command);
        EXPECT_EQ(r.exit, c.exit);
        // Standard output is compared by its start only, so an empty out_starts accepts anything;
        // standard error must match in full.
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    const auto help = run_command(kavlist + " create --help").out;
    EXPECT_EQ(help.find("--version"), std::string::npos) << "the program's, not the command's";
    EXPECT_NE(run_command(mklist + " --help").out.find("--version"), std::string::npos);
}

}  // namespace
