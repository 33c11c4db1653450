// The program's own command line: the command word, -C, help and version.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"

namespace {

struct Case {
    const char* args;
    int exit;
    const char* in_stdout;
    const char* in_stderr;
};

TEST(KavlistCommandLine, PicksTheCommandOrSaysWhatIsWrong) {
    const Case cases[] = {
        {"--help", 0, "usage: kavlist", ""},
        {"--version", 0, "kavlist ", ""},
        {"", 1, "", "the command is missing"},
        {"frobnicate", 1, "", "unknown command 'frobnicate'"},
        {"--bogus check", 1, "", "unknown option '--bogus'"},
        {"-C", 1, "", "-C: the directory is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The arguments are pasted in unquoted, so "--bogus check" arrives as two words and the
        // empty row runs the program with no arguments.
        const auto r = testing_support::run_command(std::string(KAVLIST_COMMAND) + " " + c.args);
        EXPECT_EQ(r.exit, c.exit);
        // An empty expected text is found at position 0 of whatever was printed, so a "" in the
        // table leaves that stream unchecked.
        EXPECT_NE(r.out.find(c.in_stdout), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << r.err;
    }
}

}  // namespace
