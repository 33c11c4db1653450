// The run over real files, devices mapped to host files and FIFOs, with a
// screen and keyboard in memory.
#include "redirector/redirector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_console.h"
#include "fake_screen.h"
#include "platform/syscalls.h"
#include "temp_dir.h"

namespace redirector {
namespace {

using redirector_test::FakeConsole;
using redirector_test::FakeScreen;
using redirector_test::pattern_bytes;
using redirector_test::TempDir;

// The byte that parts the print file from the destination. As a string of its own, joined with +,
// it cannot absorb the first letters of a destination such as DATA into its hex escape.
const std::string sep = "\xff";

// The string must not be longer than n: the subtraction is unsigned and would wrap to a huge
// count.
std::string padded(const std::string& s, std::size_t n) {
    return s + std::string(n - s.size(), ' ');
}

// Letters only, so a form feed in the output can only come from the run.
std::string letters(std::size_t n) {
    std::string s(n, 'A');
    // Each run of 26 letters holds the whole alphabet, as 7 and 26 share no factor, and the next
    // run is shifted by one: index 0 gives A, 1 gives H, 26 gives B. The pattern repeats after 676
    // letters, so a 128-byte block that is lost or written twice shows up in a comparison.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
    return s;
}

// The base of the tests that do a whole run. A test writes files into dir, adjusts settings and
// the hooks of the screen and console, calls run(), then compares the files, the screen cells and
// the console's clock. Time is read from console.elapsed_ms, so the expected pauses are checked
// against the fake clock.
class Run : public ::testing::Test {
  protected:
    // Builds a new DosFiles and Redirector on each call, so settings and the refusal limit must be
    // in place before it. The screen, the console and the directory carry over; a test that loops
    // resets what it measures. The redirector outlives the call so that its job and message can be
    // read afterwards.
    int run(const std::string& tail, std::shared_ptr<const platform::SysCalls> calls = nullptr) {
        dos = calls ? std::make_unique<platform::DosFiles>(settings, calls)
                    : std::make_unique<platform::DosFiles>(settings);
        redirector = std::make_unique<Redirector>(*dos, screen, console);
        redirector->set_unattended_refusal_limit_ms(refusal_limit_ms);
        const int code = redirector->run(tail);
        // Checked here so that every way a run can end, failures and breaks included, has to close
        // its files and give the cursor back.
        EXPECT_EQ(dos->open_count(), 0u) << "files left open";
        EXPECT_TRUE(screen.cursor_visible);
        return code;
    }
    // By default the 50 cells at row 18, column 12, which the bar, the prompt and the closing
    // messages share. Each overwrites the one before, so a test sees what was drawn there last.
    std::string status(int cells = 50) const { return screen.text(18, 12, cells); }
    bool prompt_shown() const {
        // The prompt text fills the 50 cells exactly, so one that is partly overwritten does not
        // count as shown.
        return status() == " Printer is not accepting characters . . . . Quit?" &&
               screen.at(18, 12).attribute == 158;
    }
    double seconds_waited() const { return static_cast<double>(console.elapsed_ms) / 1000.0; }
    const std::string& message() const { return redirector->launcher_message(); }

    TempDir dir;
    platform::Settings settings = platform::Settings::defaults(dir.path());
    FakeScreen screen;
    FakeConsole console;
    std::unique_ptr<platform::DosFiles> dos;
    std::unique_ptr<Redirector> redirector;
    int refusal_limit_ms = unattended_refusal_limit_ms;
};

TEST_F(Run, FileDestinationGetsExactlyTheSourceBytes) {
    // The sizes sit on both sides of the block size steps, and around a single 16-byte block.
    for (std::size_t size :
         {0u, 1u, 15u, 16u, 100u, 999u, 1000u, 9999u, 10000u, 100000u, 250001u}) {
        SCOPED_TRACE(size);
        const std::string data = pattern_bytes(size);
        dir.write("SRC.PRN", data);
        // These 25 bytes are more than the sources of 0, 1, 15 and 16 bytes, so a destination that
        // was not emptied first would keep a tail of them.
        dir.write("OUT.PRN", "old contents that must go");
        console.elapsed_ms = 0;
        EXPECT_EQ(run("SRC.PRN" + sep + "OUT.PRN"), 0);
        EXPECT_EQ(dir.read("OUT.PRN"), data);
        EXPECT_EQ(dir.read("SRC.PRN"), data);
        // A successful run costs a single second of the fake clock.
        EXPECT_NEAR(seconds_waited(), 1.0, 0.1);
        // The block size shrinks to what is left of the source, so it stands at 0 once everything
        // has been copied.
        EXPECT_EQ(redirector->job().block_size, 0);
        EXPECT_EQ(redirector->job().exit_code, 0);
        EXPECT_EQ(message(), "");
        if (size > 0) {
            EXPECT_EQ(screen.text(18, 64, 4), "100%");
        }
    }
}

TEST_F(Run, EmptySourceDrawsNoBar) {
    dir.write("SRC.PRN", "");
    EXPECT_EQ(run("SRC.PRN" + sep + "OUT.PRN"), 0);
    EXPECT_TRUE(dir.exists("OUT.PRN"));
    EXPECT_EQ(dir.read("OUT.PRN"), "");
    // The opening text is still in place because no bar was drawn over it. Its 23 cells end at
    // column 33, and the next check looks at the cell right after them.
    EXPECT_EQ(screen.text(18, 11, 23), "  Attempting to print..");
    EXPECT_EQ(screen.at(18, 34).character, 220);
    EXPECT_EQ(screen.text(18, 64, 2), "  ");
}

TEST_F(Run, BlockSizesAndProgressOfAHundredByteSource) {
    dir.write("SRC.PRN", pattern_bytes(100));
    std::vector<std::string> shown;
    // Collects the percentage at each flush, and only when it changed, since several flushes may
    // show the same value. Trailing blanks are stripped because the field is four cells wide and
    // most values are shorter.
    screen.on_flush = [&](FakeScreen& s) {
        std::string p = s.text(18, 64, 4);
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (!p.empty() && p.back() == '%' && (shown.empty() || shown.back() != p))
            shown.push_back(p);
    };
    std::vector<std::int16_t> blocks;
    // The hook fires inside run(), after the redirector has been created, so it can look at the
    // job in progress.
    console.on_key_test = [&](FakeConsole&) { blocks.push_back(redirector->job().block_size); };
    EXPECT_EQ(run("SRC.PRN" + sep + "OUT.PRN"), 0);
    EXPECT_EQ(shown,
              (std::vector<std::string>{"0%", "17%", "33%", "49%", "65%", "81%", "97%", "100%"}));
    // One key test for each block: six of 16 bytes make 96, and the last block is cut to the
    // remaining 4.
    EXPECT_EQ(blocks, (std::vector<std::int16_t>{16, 16, 16, 16, 16, 16, 4}));
    EXPECT_EQ(screen.text(18, 12, 50), std::string(50, static_cast<char>(219)));
}

// The device list ends before this name, so it is created as an ordinary file, spelled as given.
TEST_F(Run, NameOutsideTheDeviceListIsAFile) {
    dir.write("SRC.PRN", "abc");
    EXPECT_EQ(run("SRC.PRN" + sep + "lpt4"), 0);
    EXPECT_FALSE(redirector->job().destination_is_device);
    EXPECT_EQ(dir.read("lpt4"), "abc");
}

TEST_F(Run, RefusedLaunchShowsTheNoticeAndEndsWithZero) {
    const std::string no_separator =
        "launch refused: no byte 255 between the print file and the destination";
    const std::string no_destination = "launch refused: no destination after the byte 255";
    const std::pair<std::string, std::string> cases[] = {
        {"SRC.PRN", no_separator},
        {"SRC.PRN" + sep + "   ", no_destination},
        {"SRC.PRN" + sep + ":", no_destination},
    };
    // The three tails fail at two points: the first has no byte 255 at all, while the others have
    // one but nothing is left after blanks or a colon are dropped. The screen is the same for all;
    // only the launcher message tells them apart.
    for (const auto& [tail, why] : cases) {
        SCOPED_TRACE(tail);
        screen = FakeScreen();
        console.elapsed_ms = 0;
        dir.write("SRC.PRN", "abc");
        // A refused launch still returns 0, so a caller can learn of it only from the message.
        EXPECT_EQ(run(tail), 0);
        EXPECT_EQ(screen.clears, 1);
        EXPECT_EQ(screen.text(1, 1, 42), " Vemax QDR_Out Printer Redirector  v2.06  ");
        EXPECT_EQ(screen.text(2, 1, 40), "   must be run from an QDR-created EXE  ");
        EXPECT_EQ(screen.text(17, 10, 5), "     ");
        EXPECT_EQ(screen.cursor_row, 3);
        EXPECT_NEAR(seconds_waited(), 5.0, 0.1);
        EXPECT_EQ(message(), why);
    }
}

// One failing open. The text is the fixed part of the line and name_column is where the file name
// starts: 28 for the texts of 15 characters, 29 for the one of 16, which leaves one blank between
// them in both.
struct OpenFailure {
    const char* what;
    std::string tail;
    std::string text;
    int name_column;
    std::string name;
    // A fault names a system call, which use of it fails counting from 1, and the errno it
    // reports.
    std::vector<platform::Fault> faults = {};
};

TEST_F(Run, OpenFailuresShowTheirLineAndEndWithOne) {
    dir.write("SRC.PRN", "print me");
    ::link(dir.file("SRC.PRN").c_str(), dir.file("LINK.PRN").c_str());
    const std::string long_name(80, 'L');
    dir.write(long_name, "long");
    // A device that is not there yet is only not ready; one that can never
    // take bytes fails its open.
    std::filesystem::create_directory(dir.file("adir"));
    // Two mappings that can never work: a directory, and the print file itself, which would
    // otherwise be written while it is being read.
    settings.devices["LPT2"] = dir.file("adir");
    settings.devices["LPT3"] = dir.file("SRC.PRN");
    const OpenFailure cases[] = {
        {"missing source", "NOPE.PRN" + sep + "OUT.PRN", "file not found:", 28, "NOPE.PRN"},
        {"missing source directory", "NODIR\\A.PRN" + sep + "OUT.PRN", "file not found:", 28,
         "NODIR\\A.PRN"},
        {"source name too long", long_name + sep + "OUT.PRN", "file not found:", 28, long_name},
        {"source gone before its second open",
         "SRC.PRN" + sep + "OUT.PRN",
         " error opening:",
         28,
         "SRC.PRN",
         {{platform::SysCallKind::open, 2, ENOENT}}},
        {"destination directory missing", "SRC.PRN" + sep + "NODIR\\OUT.PRN", "  can't create:", 28,
         "NODIR\\OUT.PRN"},
        {"destination is the source", "SRC.PRN" + sep + "src.prn", "  can't create:", 28,
         "src.prn"},
        {"destination is a link to the source", "SRC.PRN" + sep + "LINK.PRN", "  can't create:", 28,
         "LINK.PRN"},
        {"destination name too long", "SRC.PRN" + sep + std::string(80, 'D'), "  can't create:", 28,
         std::string(80, 'D')},
        {"device not reachable", "SRC.PRN" + sep + "LPT2", "can't output to:", 29, "LPT2"},
        {"device that is the source", "SRC.PRN" + sep + "lpt3", "can't output to:", 29, "lpt3"},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.what);
        screen = FakeScreen();
        console.elapsed_ms = 0;
        // The faults are wrapped anew for each case, so their call counts start again.
        EXPECT_EQ(run(c.tail, platform::with_faults(platform::real_syscalls(), c.faults)), 1);
        // Rebuilds the expected line: the text is padded, cut at the name's column, and the name
        // appended. For NOPE.PRN that is 15 characters, one blank and 8 more, 24 cells in all.
        std::string line = padded(c.text, 58);
        const std::size_t at = static_cast<std::size_t>(c.name_column - 12);
        line = line.substr(0, at) + c.name;
        EXPECT_EQ(screen.text(18, 12, static_cast<int>(line.size())), line);
        // The text and the name have different attributes, so a name drawn at the wrong column
        // fails here too.
        EXPECT_TRUE(screen.all_attribute(18, 12, c.name_column - 12, 112));
        EXPECT_TRUE(screen.all_attribute(18, c.name_column, static_cast<int>(c.name.size()), 116));
        EXPECT_NEAR(seconds_waited(), 5.0, 0.1);
        // No failed open may leave a new destination behind, not even when the source vanishes
        // between its two opens.
        EXPECT_FALSE(dir.exists("OUT.PRN"));
    }
    // Several cases name the source as the destination, by another case, a hard link or a device.
    // Creating the destination without noticing would have emptied the file.
    EXPECT_EQ(dir.read("SRC.PRN"), "print me");
    EXPECT_FALSE(dir.exists(std::string(80, 'D')));
}

TEST_F(Run, ReadOnlySourcePrints) {
    // The mode set next denies writing, so the source must be opened for reading alone.
    dir.write("RO.PRN", "read only");
    ::chmod(dir.file("RO.PRN").c_str(), 0444);
    EXPECT_EQ(run("RO.PRN" + sep + "OUT.PRN"), 0);
    EXPECT_EQ(dir.read("OUT.PRN"), "read only");
    EXPECT_EQ(message(), "");
}

// A source the run cannot size is not printed: a pipe or a device is
// refused before the destination is touched; a failed seek after it has
// been created empty.
TEST_F(Run, SourceWithoutAKnownLengthIsRefused) {
    ASSERT_EQ(::mkfifo(dir.file("PIPE.PRN").c_str(), 0600), 0);
    // A device name is refused as a source even though an ordinary file stands behind it: the name
    // decides, not the host file.
    dir.write("lp0", "");
    settings.devices["LPT2"] = dir.file("lp0");
    dir.write("SRC.PRN", letters(5000));
    const std::string no_length = "a pipe or a device has no length to print";
    const std::string no_seek = "its length could not be found";
    struct Case {
        const char* what;
        std::string source;
        std::vector<platform::Fault> faults;
        std::string why;
        // Shows how far the run got: "stale" means the destination was never touched, an empty
        // string that it had already been created.
        std::string destination_left;
    };
    const Case cases[] = {
        {"FIFO", "PIPE.PRN", {}, no_length, "stale"},
        {"device name", "lpt2", {}, no_length, "stale"},
        {"host character device", "C:\\DEV\\ZERO", {}, no_length, "stale"},
        {"seek to the end fails", "SRC.PRN", {{platform::SysCallKind::lseek, 1, EIO}}, no_seek, ""},
        {"seek back to the start fails",
         "SRC.PRN",
         {{platform::SysCallKind::lseek, 2, EIO}},
         no_seek,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("OUT.PRN", "stale");
        screen = FakeScreen();
        console.elapsed_ms = 0;
        // All five cases end with the same status line and exit code; the reason appears only in
        // the launcher message.
        EXPECT_EQ(run(c.source + sep + "OUT.PRN",
                      platform::with_faults(platform::real_syscalls(), c.faults)),
                  1);
        EXPECT_EQ(status(), padded(" Print file could not be read . . .", 50));
        EXPECT_TRUE(screen.all_attribute(18, 12, 50, 143));
        EXPECT_NEAR(seconds_waited(), 2.0, 0.1);
        EXPECT_EQ(message(), c.source + ": " + c.why + "; nothing was printed");
        EXPECT_EQ(dir.read("OUT.PRN"), c.destination_left);
    }
    EXPECT_EQ(dir.read("lp0"), "");
}

// The close is where a file system may first report that bytes it took
// never reached the disk, or a device that they never left.
TEST_F(Run, FailedCloseOfTheDestinationEndsWithOne) {
    const std::string data = pattern_bytes(5000);
    dir.write("SRC.PRN", data);
    dir.write("OUT.PRN", "");
    dir.write("lp0", "");
    settings.devices["LPT1"] = dir.file("lp0");
    for (const auto& [destination, host] :
         {std::pair{"OUT.PRN", "OUT.PRN"}, std::pair{"LPT1", "lp0"}}) {
        SCOPED_TRACE(destination);
        // The link under /proc/self/fd holds the resolved path, so the target has to be resolved
        // as well. With a symbolic link in the temporary path the two would otherwise never match
        // and no close would fail.
        const std::string target = std::filesystem::canonical(dir.file(host)).string();
        auto calls = std::make_shared<platform::SysCalls>(*platform::real_syscalls());
        // Every close of the destination fails after letting the descriptor
        // go, as Linux does; the close after the create loses nothing.
        calls->close = [target](int fd) {
            char link[PATH_MAX];
            // The link must be read before the close, while the descriptor still exists. It comes
            // back without a terminating zero, so the comparison further down uses the returned
            // length.
            const ssize_t n =
                ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
            const int r = ::close(fd);
            if (n <= 0 || std::string(link, static_cast<std::size_t>(n)) != target) return r;
            // Set after the real close, which could otherwise overwrite it.
            errno = EIO;
            return -1;
        };
        EXPECT_EQ(run("SRC.PRN" + sep + destination, calls), 1);
        // The bytes did arrive; the run still has to report failure, as it cannot know that.
        EXPECT_EQ(dir.read(host), data);
        EXPECT_EQ(message(),
                  std::string(destination) + ": the close failed, so the print may be incomplete");
    }
}

TEST_F(Run, KeysDuringTheCopy) {
    struct Case {
        const char* what;
        std::uint8_t character, scan;
        bool interrupts;
    };
    // Esc interrupts by its character. Other keys do so only when the character is 0 or 224, and
    // then by scan code: 60 and the higher ones here interrupt, while 59 and 30 do not. Keypad 5
    // has the high scan code 76 but carries a character, so the copy goes on.
    const Case cases[] = {
        {"Esc", 27, 1, true},
        {"F2", 0, 60, true},
        {"Up", 0, 72, true},
        {"grey Up", 224, 72, true},
        {"Alt-1", 0, 120, true},
        {"Ctrl-F1", 0, 94, true},
        {"F11", 0, 133, true},
        {"F1", 0, 59, false},
        {"Alt-A", 0, 30, false},
        {"x", 'x', 45, false},
        {"keypad 5", '5', 76, false},
        {"Enter", 13, 28, false},
        {"Ctrl-C as a key", 3, 46, false},
    };
    const std::string data = letters(5000);  // blocks of 128
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("SRC.PRN", data);
        screen = FakeScreen();
        // Replacing the console sets its key test count to zero and drops the old hook, so the
        // hook has to be installed after this.
        console = FakeConsole();
        console.on_key_test = [&](FakeConsole& k) {
            // Pressed at the third key test, when three blocks are out. The output is then 3 * 128
            // = 384 bytes and the form feed.
            if (k.key_tests == 3) k.press(c.character, c.scan);
        };
        const int code = run("SRC.PRN" + sep + "OUT.PRN");
        if (c.interrupts) {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(dir.read("OUT.PRN"), data.substr(0, 3 * 128) + "\x0c");
            // 19 + 11 + 20 = 50, so the word also clears whatever the bar had drawn in those
            // cells.
            EXPECT_EQ(status(), std::string(19, ' ') + "Interrupted" + std::string(20, ' '));
            EXPECT_TRUE(screen.all_attribute(18, 12, 50, 143));
            EXPECT_NEAR(seconds_waited(), 2.0, 0.1);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(dir.read("OUT.PRN"), data);
        }
    }
}

TEST_F(Run, CursorIsHiddenWhileTheRunDraws) {
    dir.write("SRC.PRN", "abc");
    bool hidden_throughout = true;
    // Accumulates over all key tests, so a cursor that shows up only briefly at one of them still
    // fails the test. That it returns afterwards is checked in run().
    console.on_key_test = [&](FakeConsole&) { hidden_throughout &= !screen.cursor_visible; };
    EXPECT_EQ(run("SRC.PRN" + sep + "OUT.PRN"), 0);
    EXPECT_TRUE(hidden_throughout);
}

TEST_F(Run, SourceThatComesBackShortEndsTheRun) {
    const std::string data = letters(5000);
    dir.write("SRC.PRN", data);
    console.on_key_test = [&](FakeConsole& k) {
        // Shortens the file while it is being copied, after its length has been taken.
        if (k.key_tests == 1) ::truncate(dir.file("SRC.PRN").c_str(), 1000);
    };
    EXPECT_EQ(run("SRC.PRN" + sep + "OUT.PRN"), 1);
    // Seven blocks make 896 bytes. The eighth would need 1024 but only 104 bytes are left, and a
    // file destination does not get that partial block, nor a form feed.
    EXPECT_EQ(dir.read("OUT.PRN"), data.substr(0, 7 * 128));
    EXPECT_EQ(status(), padded(" Print file could not be read . . .", 50));
    EXPECT_TRUE(screen.all_attribute(18, 12, 50, 143));
    EXPECT_NEAR(seconds_waited(), 2.0, 0.1);
    EXPECT_EQ(message(), "SRC.PRN: could not be read to its end; the print is incomplete");
}

// The second block goes in half, then the disk is full. The half is taken
// back before the block is written again; a seek that fails on the way back
// is tried again before the next attempt, so nothing lands twice.
TEST_F(Run, ShortWriteToAFileIsWrittenAgainFromTheBlockStart) {
    const std::string data = pattern_bytes(5000);
    dir.write("SRC.PRN", data);
    for (int failed_seeks : {0, 1, 2}) {
        SCOPED_TRACE(failed_seeks);
        auto base = platform::real_syscalls();
        auto calls = std::make_shared<platform::SysCalls>(*base);
        // Shared by both wrapped functions, so writes are numbered in one sequence whichever of
        // the two the run uses.
        auto writes = std::make_shared<int>(0);
        // Takes a selector instead of a function, so the same failure plan can wrap either write
        // member of the table.
        auto full_disk = [base, writes](auto real) {
            return [base, writes, real](int fd, const void* buf, size_t n) -> ssize_t {
                ++*writes;
                // Half of a 128-byte block: 64 bytes land and must be taken back before the retry,
                // or they would appear twice.
                if (*writes == 2) return real(*base)(fd, buf, n / 2);
                if (*writes == 3) {
                    errno = ENOSPC;
                    return -1;
                }
                return real(*base)(fd, buf, n);
            };
        };
        calls->write = full_disk([](const platform::SysCalls& c) { return c.write; });
        calls->write_nosignal =
            full_disk([](const platform::SysCalls& c) { return c.write_nosignal; });
        // Seeks 1 and 2 size the source; 3 is the first on the way back.
        std::vector<platform::Fault> faults;
        if (failed_seeks > 0) {
            // The last value is how many seeks in a row fail, starting with the third.
            faults.push_back({platform::SysCallKind::lseek, 3, EIO, failed_seeks});
        }
        int prompts = 0;
        console = FakeConsole();
        // Counts the key tests made while the prompt is up.
        console.on_key_test = [&](FakeConsole&) { prompts += prompt_shown(); };
        EXPECT_EQ(run("SRC.PRN" + sep + "OUT.PRN", platform::with_faults(calls, faults)), 0);
        // One prompt for the full disk and at least one more for each seek that failed on the way
        // back.
        EXPECT_GE(prompts, 1 + failed_seeks);
        EXPECT_EQ(dir.read("OUT.PRN"), data);
    }
}

// Nobody can answer the prompt without a keyboard: a disk that stays full
// ends the run once the refusals have lasted the run's bound.
TEST_F(Run, UnattendedRunGivesUpOnAFullDisk) {
    const std::string data = letters(5000);  // blocks of 128
    dir.write("SRC.PRN", data);
    console.attended = false;
    refusal_limit_ms = 2000;
    // From the second write on, every write fails, the final 0 setting no end to the fault. Only
    // the first block of 128 bytes stays in the file.
    EXPECT_EQ(run("SRC.PRN" + sep + "OUT.PRN",
                  platform::with_faults(platform::real_syscalls(),
                                        {{platform::SysCallKind::write, 2, ENOSPC, 0}})),
              1);
    EXPECT_EQ(dir.read("OUT.PRN"), data.substr(0, 128));
    EXPECT_EQ(status(), padded(" Output has been cancelled . . .", 50));
    EXPECT_NEAR(seconds_waited(), 4.0, 0.1);  // the refusals, then the pause
    EXPECT_EQ(
        message(),
        "OUT.PRN refused the print for 2 seconds and there is no terminal to ask whether to go on; "
        "the print is incomplete");
}

// LPT1 mapped to a host file, with a printer the test steers at the system
// calls: a write that would run past a stop takes only the bytes before it,
// and the next `refusals` writes at the stop fail as a printer does that
// does not take the byte.
class SteeredPrinterRun : public Run {
  protected:
    void SetUp() override {
        dir.write("lp0", "");
        settings.devices["LPT1"] = dir.file("lp0");
    }
    std::shared_ptr<const platform::SysCalls> printer() {
        // The lambda holds the real table through this pointer, and the fixture through this, so
        // both stay valid for as long as the run uses the calls.
        auto base = platform::real_syscalls();
        auto calls = std::make_shared<platform::SysCalls>(*base);
        // The device's writes are the only writes of the run that do not
        // raise SIGPIPE; the print file is only read.
        calls->write_nosignal = [this, base](int fd, const void* buf, size_t n) -> ssize_t {
            ++writes;
            // Runs before the write is carried out, so a hook sees taken without the bytes of this
            // call.
            if (on_write) on_write();
            // Finds the first stop at or after the next byte; the loop below passes over stops
            // whose refusals are used up.
            auto stop = stops.lower_bound(taken);
            while (stop != stops.end() && stop->second == 0) ++stop;
            if (stop != stops.end() && stop->first == taken) {
                --stop->second;
                refused_at.push_back(taken);
                errno = EIO;
                return -1;
            }
            // Shortens the write to end just before the next stop. With nothing taken and a stop
            // at 300, a larger write takes 300 bytes, and the next call starts on the stop and is
            // refused.
            if (stop != stops.end()) n = std::min(n, stop->first - taken);
            n = std::min(n, most_per_call);
            const ssize_t r = base->write_nosignal(fd, buf, n);
            // A failed write leaves the position alone, so a retry meets the same stop.
            if (r > 0) taken += static_cast<std::size_t>(r);
            return r;
        };
        return calls;
    }
    // The percentage the panel shows now; -1 when none is drawn.
    int shown_percent() const {
        const std::string t = screen.text(18, 64, 4);
        const std::size_t end = t.find('%');
        if (end == std::string::npos || end == 0) return -1;
        return std::stoi(t.substr(0, end));
    }

    // Maps a byte position, counted from 0, to the refusals still to come there. The printer
    // counts the values down as it goes.
    std::map<std::size_t, int> stops;
    std::size_t most_per_call = SIZE_MAX;
    int writes = 0;
    std::vector<std::size_t> refused_at;
    // Bytes printed so far, which is also the position of the next byte. It must be reset together
    // with stops before another run.
    std::size_t taken = 0;
    std::function<void()> on_write;
};

TEST_F(SteeredPrinterRun, RefusalStopsAtTheRefusedByteAndTheRetryStartsThere) {
    const std::string data = pattern_bytes(10000);
    dir.write("SRC.PRN", data);
    struct Case {
        const char* what;
        std::map<std::size_t, int> stops;
    };
    // Stops at 700 and 701 leave room for a write of just one byte between them, and 9999 is the
    // last byte of the 10000.
    const Case cases[] = {
        {"first byte", {{0, 2}}},
        {"second byte", {{1, 1}}},
        {"inside the first write", {{300, 1}}},
        {"neighbouring bytes, and far on", {{700, 3}, {701, 1}, {5000, 1}}},
        {"last byte", {{9999, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("lp0", "");
        screen = FakeScreen();
        console = FakeConsole();
        stops = c.stops;
        refused_at.clear();
        taken = 0;
        std::map<std::size_t, int> prompts;
        std::map<std::size_t, int> percent_at_prompt;
        // Files the prompts and the percentage under the position reached, so each stop can be
        // checked on its own.
        console.on_key_test = [&](FakeConsole&) {
            if (!prompt_shown()) return;
            ++prompts[taken];
            percent_at_prompt[taken] = shown_percent();
        };
        EXPECT_EQ(run("SRC.PRN" + sep + "LPT1", printer()), 0);
        EXPECT_EQ(dir.read("lp0"), data);
        for (const auto& [stop, refusals] : c.stops) {
            SCOPED_TRACE(stop);
            // At least one prompt per refusal, since the keyboard may be tested more than once
            // while one is showing.
            EXPECT_GE(prompts[stop], refusals);
            // The percentage beside the prompt counts the bytes taken, no
            // more; before the first byte there is none.
            const int expected =
                stop == 0 ? -1 : progress_percent(static_cast<std::int64_t>(stop) + 1, 10000);
            EXPECT_EQ(percent_at_prompt[stop], expected);
        }
        // Every refusal was met; a retry that began anywhere but at the
        // byte refused would show in the printed bytes.
        std::size_t refusals = 0;
        for (const auto& [stop, n] : c.stops) refusals += static_cast<std::size_t>(n);
        EXPECT_EQ(refused_at.size(), refusals);
        EXPECT_EQ(shown_percent(), 100);
        EXPECT_EQ(screen.text(18, 12, 50), std::string(50, static_cast<char>(219)));
    }
}

TEST_F(SteeredPrinterRun, PanelNeverRunsAheadOfThePrinterAndIsRedrawnAtMostEveryFiftyMs) {
    constexpr std::size_t size = 2000000;
    const std::string data = pattern_bytes(size);
    dir.write("SRC.PRN", data);
    // A printer of 10 MB/s that takes 4,096 bytes a call: the copy lasts
    // 200 ms of the run's clock, over which the percentage changes 100 times.
    most_per_call = 4096;
    // The clock is derived from the bytes taken, 10000 for each millisecond, so all 2000000 last
    // 200 ms however fast the test really runs.
    on_write = [this] { console.elapsed_ms = static_cast<std::int64_t>(taken / 10000); };
    int ahead = 0;
    int redraws = 0;
    int last = -1;
    screen.on_flush = [&](FakeScreen&) {
        const int p = shown_percent();
        if (p < 0) return;
        // The position is one past the bytes taken, so a panel that counts bytes merely handed
        // over, not accepted, would exceed this value.
        if (p > progress_percent(static_cast<std::int64_t>(taken) + 1, size)) ++ahead;
        if (p != last) ++redraws;
        last = p;
    };
    EXPECT_EQ(run("SRC.PRN" + sep + "LPT1", printer()), 0);
    EXPECT_EQ(dir.read("lp0"), data);
    EXPECT_EQ(ahead, 0);
    // 0 %, one redraw for each 50 ms, and the end.
    EXPECT_GE(redraws, 4);
    // With 50 ms between redraws this allows 200 / 50 + 2 = 6: one for each interval, one for the
    // first 0% and one for the end.
    EXPECT_LE(redraws, 200 / progress_redraw_ms + 2);
    EXPECT_EQ(shown_percent(), 100);
    EXPECT_EQ(screen.text(18, 12, 50), std::string(50, static_cast<char>(219)));
}

TEST_F(SteeredPrinterRun, PrinterThatTakesEverythingGetsFewLargeWrites) {
    const std::string data = pattern_bytes(300000);
    dir.write("SRC.PRN", data);
    // The trailing colon and blanks must be dropped for the name to match the device list.
    EXPECT_EQ(run("SRC.PRN" + sep + "lpt1:  ", printer()), 0);
    EXPECT_TRUE(redirector->job().destination_is_device);
    EXPECT_EQ(redirector->job().block_size, 0);
    EXPECT_EQ(dir.read("lp0"), data);
    // 300000 bytes in 20 writes means at least 15000 bytes each on average, far above the
    // 2048-byte blocks used for a file.
    EXPECT_LE(writes, 20);
    // A name recognised as a device must not also turn up as a file in the directory.
    EXPECT_FALSE(dir.exists("lpt1"));
}

TEST_F(SteeredPrinterRun, EscapeSendsTheFormFeedAfterTheBytesTaken) {
    const std::string data = letters(100000);
    dir.write("SRC.PRN", data);
    most_per_call = 1000;
    console.on_key_test = [&](FakeConsole& k) {
        if (k.key_tests == 2) k.press(27, 1);
    };
    EXPECT_EQ(run("SRC.PRN" + sep + "LPT1", printer()), 1);
    const std::string printed = dir.read("lp0");
    // More than one byte, so at least one byte of the source was printed ahead of the form feed.
    ASSERT_GT(printed.size(), 1u);
    EXPECT_LT(printed.size(), data.size());
    // The number of bytes out before the key is noticed is not fixed, so it is taken from the
    // output: all but the last byte must be the start of the source.
    EXPECT_EQ(printed, data.substr(0, printed.size() - 1) + "\x0c");
    EXPECT_EQ(status(), std::string(19, ' ') + "Interrupted" + std::string(20, ' '));
}

// What could be read goes to the printer before the run says the print
// file could not be read to its end.
TEST_F(SteeredPrinterRun, SourceThatComesBackShortIsPrintedAsFarAsItGoes) {
    const std::string data = letters(50000);
    dir.write("SRC.PRN", data);
    console.on_key_test = [&](FakeConsole& k) {
        if (k.key_tests == 1) ::truncate(dir.file("SRC.PRN").c_str(), 1000);
    };
    EXPECT_EQ(run("SRC.PRN" + sep + "LPT1", printer()), 1);
    // All 1000 bytes left after the cut are printed, although they do not fill a block. The run to
    // a file stops at whole blocks instead.
    EXPECT_EQ(dir.read("lp0"), data.substr(0, 1000));
    EXPECT_EQ(status(), padded(" Print file could not be read . . .", 50));
    EXPECT_EQ(message(), "SRC.PRN: could not be read to its end; the print is incomplete");
}

// A device mapped to a FIFO whose reader takes bytes only when told.
class DeviceRun : public Run {
  protected:
    void SetUp() override {
        const std::string fifo = dir.file("lp");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opened before any run: without blocking, the read end opens at once even though nobody
        // writes yet, whereas a non-blocking open for writing fails while there is no reader.
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        // Read back because the kernel may round the requested size, and the tests size their data
        // by the real one.
        capacity = ::fcntl(reader, F_GETPIPE_SZ);
        settings.devices["LPT1"] = fifo;
        settings.device_wait_ms = 10;  // each refusal comes after the device wait
    }
    void TearDown() override { ::close(reader); }
    // Bytes the printer holds, not yet read.
    int waiting() const {
        int n = 0;
        ::ioctl(reader, FIONREAD, &n);
        return n;
    }
    void drain() {
        char buf[65536];
        ssize_t n;
        // Ends when the pipe is empty, whether the read returns 0 because no writer is left or
        // fails because one still is.
        while ((n = ::read(reader, buf, sizeof buf)) > 0)
            received.append(buf, static_cast<std::size_t>(n));
    }

    int reader = -1;
    int capacity = 0;
    std::string received;
};

TEST_F(DeviceRun, RefusingDeviceShowsThePromptAndNKeepsRetrying) {
    // 3000 bytes more than the pipe holds, so the run cannot finish until it is drained.
    const std::string data = letters(static_cast<std::size_t>(capacity) + 3000);
    dir.write("SRC.PRN", data);
    refusal_limit_ms = 100;  // an operator is there: no bound applies
    int prompt_tests = 0;
    std::string percent_at_prompt;
    int taken_at_prompt = 0;
    console.on_key_test = [&](FakeConsole& k) {
        if (!prompt_shown()) return;
        // The test acts by the count of key tests at the prompt: N at the first, F2 at the fifth,
        // and the pipe is emptied only at the fortieth. The run has to keep retrying all the way
        // there.
        if (++prompt_tests == 1) {
            percent_at_prompt = screen.text(18, 62, 6);
            taken_at_prompt = waiting();
            k.press('N', 49);
        }
        if (prompt_tests == 5) k.press(0, 60);  // F2 answers the prompt's key test: dropped
        if (prompt_tests == 40) drain();
    };
    EXPECT_EQ(run("SRC.PRN" + sep + "LPT1"), 0);
    drain();
    EXPECT_GE(prompt_tests, 40);
    EXPECT_EQ(received, data);
    ASSERT_GT(taken_at_prompt, 0);
    // One past the bytes taken, as on the panel: 4096 taken of 7096 would give 4097 * 100 / 7096 =
    // 57. The product is formed in 64 bits before the division.
    const int shown = static_cast<int>(static_cast<std::int64_t>(taken_at_prompt + 1) * 100 /
                                       static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(percent_at_prompt, "  " + std::to_string(shown) + "% ");
    EXPECT_EQ(screen.text(18, 64, 4), "100%");
    EXPECT_EQ(screen.text(18, 12, 50), std::string(50, static_cast<char>(219)));
}

TEST_F(DeviceRun, YesOrEscapeAtThePromptCancelsWithoutFormFeed) {
    for (std::uint8_t key : {std::uint8_t{'Y'}, std::uint8_t{'y'}, std::uint8_t{27}}) {
        SCOPED_TRACE(int(key));
        // Bytes left from the previous key would take up room in the pipe and mix with the new
        // output.
        drain();
        received.clear();
        const std::string data = letters(static_cast<std::size_t>(capacity) + 100);
        dir.write("SRC.PRN", data);
        screen = FakeScreen();
        console = FakeConsole();
        console.on_key_test = [&](FakeConsole& k) {
            // Queues the key only when none is waiting, so it is not piled up while the prompt is
            // on screen.
            if (prompt_shown() && k.keys.empty()) k.press(key, key == 27 ? 1 : 21);
        };
        EXPECT_EQ(run("SRC.PRN" + sep + "LPT1"), 1);
        drain();
        // The source has letters only, so a form feed at the end would break this match.
        EXPECT_EQ(received, data.substr(0, received.size()));
        EXPECT_GT(received.size(), 0u);
        EXPECT_LT(received.size(), data.size());
        EXPECT_EQ(status(), padded(" Output has been cancelled . . .", 50));
        EXPECT_TRUE(screen.all_attribute(18, 12, 50, 143));
        EXPECT_NEAR(seconds_waited(), 2.0, 0.2);
    }
}

TEST_F(DeviceRun, UnattendedRunGivesUpOnlyOnAnUnbrokenStretchOfRefusals) {
    refusal_limit_ms = 2000;
    struct Case {
        const char* what;
        int drain_every_ms;  // 0: the printer never takes another byte
        int code;
    };
    // The slow printer is emptied every 1500 ms, inside the 2000 ms limit, so each batch it takes
    // ends the stretch of refusals. The whole print may then last longer than the limit and still
    // succeed.
    for (const Case& c : {Case{"printer stopped", 0, 1}, Case{"slow printer", 1500, 0}}) {
        SCOPED_TRACE(c.what);
        drain();
        received.clear();
        // Three times the pipe's capacity, so the slow printer has to be emptied more than once
        // before the print is done.
        const std::string data = letters(static_cast<std::size_t>(capacity) * 3);
        dir.write("SRC.PRN", data);
        console = FakeConsole();
        console.attended = false;
        std::int64_t drained_at = 0;
        // Driven by the run's own waits: the time since the last drain is measured on the fake
        // clock, which a new console starts from zero as drained_at does.
        console.on_wait = [&](FakeConsole& k) {
            if (c.drain_every_ms == 0 || k.elapsed_ms - drained_at < c.drain_every_ms) return;
            drain();
            drained_at = k.elapsed_ms;
        };
        EXPECT_EQ(run("SRC.PRN" + sep + "LPT1"), c.code);
        drain();
        if (c.code == 0) {
            EXPECT_EQ(received, data);
            EXPECT_EQ(message(), "");
        } else {
            EXPECT_EQ(received, data.substr(0, received.size()));
            EXPECT_GT(received.size(), 0u);
            EXPECT_LT(received.size(), data.size());
            // Two seconds of refusals and the two-second pause after the cancel message.
            EXPECT_NEAR(seconds_waited(), 4.0, 0.1);
            EXPECT_EQ(message(),
                      "LPT1 refused the print for 2 seconds and there is no terminal to ask "
                      "whether to go on; "
                      "the print is incomplete");
        }
    }
}

TEST_F(DeviceRun, BreakEndsTheRunWithOne) {
    const std::string data = letters(static_cast<std::size_t>(capacity) + 100);
    dir.write("SRC.PRN", data);
    // The break arrives while the device refuses: the endless retry must end.
    console.on_key_test = [&](FakeConsole& k) {
        if (prompt_shown()) k.broken = true;
    };
    EXPECT_EQ(run("SRC.PRN" + sep + "LPT1"), 1);
    drain();
    // What was printed is still a plain beginning of the source, with nothing added by the break.
    EXPECT_EQ(received, data.substr(0, received.size()));
    EXPECT_LT(received.size(), data.size());
}

TEST_F(Run, BreakDuringAPauseEndsTheRunWithOne) {
    console.on_wait = [](FakeConsole& k) { k.broken = true; };
    // Without the break this launch would return 0 after five seconds, so both the code and the
    // short time show that the pause was cut off.
    EXPECT_EQ(run("SRC.PRN"), 1);  // refused launch, broken in its pause
    EXPECT_LT(seconds_waited(), 0.2);
}

TEST_F(Run, PauseDropsTypeAheadAndEndsOnAKeyPressedDuringIt) {
    dos = std::make_unique<platform::DosFiles>(settings);
    // A redirector of its own, driven directly without run(), so the pause and the key reading are
    // tested alone.
    Redirector r(*dos, screen, console);
    console.press('a');
    r.pause_seconds(1);
    // The key typed before the pause is discarded at its start, and so does not shorten it.
    EXPECT_TRUE(console.keys.empty());
    EXPECT_NEAR(seconds_waited(), 1.0, 0.1);

    console.elapsed_ms = 0;
    console.on_wait = [](FakeConsole& k) {
        // Presses one key halfway through the first second, and no more while it is still queued.
        if (k.elapsed_ms >= 500 && k.keys.empty()) k.press('b');
    };
    r.pause_seconds(5);
    EXPECT_NEAR(seconds_waited(), 0.5, 0.1);
    // The key that ends the pause is left in the queue for the next read.
    ASSERT_EQ(console.keys.size(), 1u);
    EXPECT_EQ(r.read_key_code(), 'b');
    // With nothing queued the read returns 0 at once instead of waiting.
    EXPECT_EQ(r.read_key_code(), 0);
    console.press(0, 59);
    // A key without a character comes back as its negated scan code, which keeps it apart from
    // ordinary characters.
    EXPECT_EQ(r.read_key_code(), -59);
}

}  // namespace
}  // namespace redirector
