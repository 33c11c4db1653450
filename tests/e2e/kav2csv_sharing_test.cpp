// kav2csv beside other programs on the same list: runs of its own read it
// together, an interactive export that holds it keeps it out (or makes it
// wait with --wait), another program's flock never hangs it, and locks in
// the list's headers are waited for, cleared or refused as they must be.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

std::string program(const std::string& name) {
    return e2e::binary_directory() + "/" + name;
}

class Kav2csvSharingE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* p : {"kav2csv", "kav2fx", "mklist"}) {
            if (!std::filesystem::exists(program(p))) GTEST_FAIL() << p << " is not built";
        }
        const auto made = e2e::run({program("mklist"), list.path(), "--synthetic", "2000"});
        ASSERT_EQ(made.status, 0) << made.output;
        const auto first = export_to("expected.csv");
        ASSERT_EQ(first.status, 0) << first.output;
        expected = work.read("expected.csv");
        ASSERT_FALSE(expected.empty());
    }

    // kav2csv fax over the list into `name` in the work directory; its
    // messages are the whole output (--quiet drops the summary).
    std::vector<std::string> command(const std::string& name,
                                     const std::vector<std::string>& more = {}) const {
        std::vector<std::string> argv = {program("kav2csv"), "fax", "--quiet",      "-C",
                                         list.path(),        "-o",  work.file(name)};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    e2e::RunResult export_to(const std::string& name,
                             const std::vector<std::string>& more = {}) const {
        return e2e::run(command(name, more));
    }
    void set_lock_bit(const std::string& file, bool on) const {
        std::string bytes = list.read(file);
        bytes[2] = static_cast<char>(on ? bytes[2] | 1 : bytes[2] & ~1);
        list.write(file, bytes);
    }

    TempDir list, work;
    std::string expected;
};

TEST_F(Kav2csvSharingE2E, EightRunsAtOnceReadOneListAndAgree) {
    std::string script;
    for (int i = 1; i <= 8; ++i) {
        std::string line = "(";
        for (const auto& a : command("out" + std::to_string(i) + ".csv")) line += "'" + a + "' ";
        line += "; echo $? >'" + work.file("rc" + std::to_string(i)) + "') & ";
        script += line;
    }
    script += "wait";
    const auto before = list.read("DBASE.DAT");
    const auto r = e2e::run({"sh", "-c", script});
    EXPECT_EQ(r.output, "");
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(work.read("rc" + n), "0\n") << "run " << n;
        EXPECT_TRUE(work.read("out" + n + ".csv") == expected) << "run " << n;
    }
    EXPECT_EQ(list.read("DBASE.DAT"), before);
}

// A backup script's flock on a list file (held while kav2csv runs under
// it): the run neither hangs nor fails. `timeout` turns a hang into 124.
TEST_F(Kav2csvSharingE2E, AnotherProgramsFlockNeitherHangsNorStopsTheRun) {
    for (const char* file : {"DBASE.DAT", "SYSTEM.DAT", "DBASE.K01"}) {
        for (const char* mode : {"--exclusive", "--shared"}) {
            std::vector<std::string> argv = {"timeout", "60", "flock", mode, list.file(file)};
            for (const auto& a : command("out.csv")) argv.push_back(a);
            const auto r = e2e::run(argv);
            EXPECT_EQ(r.status, 0) << file << " " << mode << ": " << r.output;
            EXPECT_TRUE(work.read("out.csv") == expected) << file << " " << mode;
        }
    }
}

// kav2fx holds SYSTEM.DAT for its whole run: kav2csv is kept out, and with
// --wait it goes on once kav2fx has ended.
TEST_F(Kav2csvSharingE2E, WhileKav2fxHoldsTheListKav2csvIsKeptOutOrWaits) {
    e2e::PaneOptions in_list;
    in_list.directory = list.path();
    e2e::TmuxPane kav2fx({program("kav2fx")}, in_list);
    ASSERT_TRUE(kav2fx.wait_for_text("Enter name of output file:")) << kav2fx.screen();

    const auto refused = export_to("refused.csv");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "kav2csv: the list is in use by another program\n");
    EXPECT_FALSE(work.exists("refused.csv"));

    e2e::TmuxPane waiting(command("waited.csv", {"--wait", "60"}));
    EXPECT_FALSE(waiting.wait_for_exit(1500ms).has_value()) << "kav2csv did not wait";

    kav2fx.send_text("FAX.TXT");
    kav2fx.send_keys({"Enter"});
    ASSERT_TRUE(kav2fx.wait_for_text("Enter in selections for export")) << kav2fx.screen();
    for (int i = 0; i < 8; ++i) kav2fx.send_keys({"Enter"});
    ASSERT_TRUE(kav2fx.wait_for_text("press any key ...", 20s)) << kav2fx.screen();
    kav2fx.send_keys({"Enter"});
    ASSERT_EQ(kav2fx.wait_for_exit(), 0);

    EXPECT_EQ(waiting.wait_for_exit(30s), 0) << waiting.screen();
    EXPECT_TRUE(work.read("waited.csv") == expected);
}

// The interactive exports keep DOS's sharing among themselves: a second one
// on a list already open halts with the sharing violation.
TEST_F(Kav2csvSharingE2E, ASecondInteractiveExportHaltsWithASharingViolation) {
    e2e::PaneOptions in_list;
    in_list.directory = list.path();
    e2e::TmuxPane first({program("kav2fx")}, in_list);
    ASSERT_TRUE(first.wait_for_text("Enter name of output file:")) << first.screen();
    e2e::TmuxPane second({program("kav2fx")}, in_list);
    ASSERT_TRUE(second.wait_for_text("Program Halt")) << second.screen();
    EXPECT_TRUE(second.wait_for_text("SYSTEM.DAT")) << second.screen();
    EXPECT_TRUE(second.wait_for_text("DOS ERROR :32 SHARING VIOLATION")) << second.screen();
    second.send_keys({"Space"});
    EXPECT_EQ(second.wait_for_exit(), 255);
    EXPECT_TRUE(first.screen().find("Enter name of output file:") != std::string::npos);
}

TEST_F(Kav2csvSharingE2E, HeaderLocksAreWaitedForClearedOrRefused) {
    // SYSTEM.DAT locked: another program is at work on it.
    set_lock_bit("SYSTEM.DAT", true);
    const std::string locked_system = list.read("SYSTEM.DAT");
    const auto refused = export_to("refused.csv");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "kav2csv: SYSTEM.DAT is locked by another program\n");
    EXPECT_EQ(list.read("SYSTEM.DAT"), locked_system);
    EXPECT_FALSE(work.exists("refused.csv"));

    // ... and waited for while --wait lasts.
    std::thread unlock([this] {
        std::this_thread::sleep_for(1500ms);
        set_lock_bit("SYSTEM.DAT", false);
    });
    const auto waited = export_to("waited.csv", {"--wait", "30"});
    unlock.join();
    EXPECT_EQ(waited.status, 0) << waited.output;
    EXPECT_TRUE(work.read("waited.csv") == expected);

    // DBASE.DAT locked by a program that stopped: cleared, and said so.
    const std::string clean = list.read("DBASE.DAT");
    set_lock_bit("DBASE.DAT", true);
    const auto cleared = export_to("cleared.csv");
    EXPECT_EQ(cleared.status, 0);
    EXPECT_EQ(cleared.output,
              "kav2csv: DBASE.DAT: cleared a lock left by a program that stopped\n");
    EXPECT_EQ(list.read("DBASE.DAT"), clean);
    EXPECT_TRUE(work.read("cleared.csv") == expected);

    // A damaged transaction log beside it: nothing is taken from it.
    set_lock_bit("DBASE.DAT", true);
    const std::string locked = list.read("DBASE.DAT");
    const std::string log = locked.substr(4, 81) + std::string(4, '\xFF') + std::string(195, 'x');
    list.write("DBASE.LOG", log);
    const auto damaged = export_to("damaged.csv");
    EXPECT_EQ(damaged.status, 2);
    EXPECT_NE(damaged.output.find("error 65 UNABLE TO ROLLBACK TRANSACTION"), std::string::npos)
        << damaged.output;
    EXPECT_EQ(list.read("DBASE.DAT"), locked);
    EXPECT_EQ(list.read("DBASE.LOG"), log);
}

TEST_F(Kav2csvSharingE2E, WaitTakesANonNegativeNumberOfSeconds) {
    // A value that starts with '-' is given attached, as for every option.
    for (const char* bad : {"=-1", "abc", "", "inf", "nan", "2s", " 1"}) {
        const std::vector<std::string> args =
            bad[0] == '=' ? std::vector<std::string>{std::string("--wait") + bad}
                          : std::vector<std::string>{"--wait", bad};
        const auto r = export_to("out.csv", args);
        EXPECT_EQ(r.status, 1) << "'" << bad << "'";
        EXPECT_NE(r.output.find("is not a number of seconds"), std::string::npos)
            << "'" << bad << "': " << r.output;
    }
    for (const char* good : {"0", "2.5", "=1", "1e300"}) {
        const std::vector<std::string> args =
            good[0] == '=' ? std::vector<std::string>{std::string("--wait") + good}
                           : std::vector<std::string>{"--wait", good};
        const auto r = export_to("out.csv", args);
        EXPECT_EQ(r.status, 0) << good << ": " << r.output;
    }
}

}  // namespace
