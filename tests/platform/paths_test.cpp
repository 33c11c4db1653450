// DOS paths on the host: full qualification, case-insensitive resolution,
// file against path not found, device names, drive settings.
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "platform_fixture.h"

namespace {

using namespace platform;
using platform_testing::bytes;
using platform_testing::DosFilesTest;

// Builds the DOS form of a host path for a C: drive rooted at "/": "/tmp/ab" becomes "C:\TMP\AB".
// Only a to z are raised, by subtracting 32, and other bytes pass unchanged.
std::string dos_form(const std::string& host_dir) {
    std::string out = "C:";
    for (char c : host_dir)
        out.push_back(c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? char(c - 32) : c);
    return out;
}

// Adds nothing to the fixture, which supplies the temporary directory and the default settings; it
// gives these tests a suite name of their own.
class PathsTest : public DosFilesTest {};

// The real calls with the calendar clock `now` gives, and counts of them.
std::shared_ptr<const SysCalls> with_calendar(std::function<std::int64_t()> now,
                                              std::shared_ptr<SysCallCounts> counts,
                                              std::vector<Fault> faults = {}) {
    // The table is copied before the clock is replaced, so the real calls used by other tests keep
    // theirs. with_faults() then wraps the copy, so the counts and faults apply on top of the
    // changed clock; with no faults it only counts.
    auto calls = std::make_shared<SysCalls>(*real_syscalls());
    calls->calendar_ns = std::move(now);
    return with_faults(calls, std::move(faults), std::move(counts));
}

// A second ahead: every directory changed by the test looks long settled.
std::int64_t a_second_ahead() {
    // Read afresh at each call and moved forward by 1,000,000,000 ns, so it keeps running with the
    // real clock instead of standing still.
    return real_syscalls()->calendar_ns() + 1'000'000'000;
}

TEST_F(PathsTest, QualifiesAgainstDriveAndCurrentDirectory) {
    auto settings = this->settings();
    mkdir("d");
    // Drive roots are indexed from A at 0, so 3 is D. Its root is a subdirectory, which shows that
    // paths on D: are built from the drive's own root.
    settings.drive_roots[3] = dir.file("d");
    DosFiles dos(settings);
    const std::string cwd = dos_form(dir.path());
    std::string climb;
    // Thirty steps up are more than the depth of the temporary directory, so the path climbs above
    // the root of the drive and must fail with 3 instead of stopping there.
    for (int i = 0; i < 30; ++i) climb += "..\\";
    struct Case {
        std::string path;
        std::uint16_t error;
        std::string want;
    };
    // Error 3 is a path that cannot be, 15 a drive that is not there. A path ends at its first
    // zero byte, so the 15-byte "x.txt" case yields only X.TXT and the one starting with a zero
    // counts as empty. A single trailing dot is dropped from a name, but "..." stays. A backslash
    // alone is the root, while one after a name is an error. None of the names exist, so this is
    // work on text.
    const Case cases[] = {
        {"dbase.dat", 0, cwd + "\\DBASE.DAT"},
        {"sub/x.txt", 0, cwd + "\\SUB\\X.TXT"},
        {"sub\\..\\x", 0, cwd + "\\X"},
        {".\\x", 0, cwd + "\\X"},
        {"c:x", 0, cwd + "\\X"},
        {"C:", 0, cwd},
        {"\\x", 0, "C:\\X"},
        {"/a/b/../c", 0, "C:\\A\\C"},
        {"\\", 0, "C:\\"},
        {"d:foo", 0, "D:\\FOO"},
        {"D:\\a\\.\\b", 0, "D:\\A\\B"},
        {std::string("x.txt\0..\\..\\etc", 15), 0, cwd + "\\X.TXT"},
        {"lpt1:", 0, cwd + "\\LPT1"},
        {"dbase.", 0, cwd + "\\DBASE"},
        {"a.\\...", 0, cwd + "\\A\\..."},
        {"\\..", 3, ""},
        {"d:\\..\\x", 3, ""},
        {climb + "x", 3, ""},
        {"", 3, ""},
        {std::string("\0x", 2), 3, ""},
        {"a\\\\b", 3, ""},
        {"a//b", 3, ""},
        {"a\\", 3, ""},
        {"ab:c", 3, ""},
        {"q:x", 15, ""},
        {"1:x", 15, ""},
        {"::", 15, ""},
    };
    for (const Case& c : cases) {
        // The starting text is not one of the expected results. A failed call must therefore clear
        // the string, since the cases with an error expect it empty.
        std::string got = "unchanged";
        EXPECT_EQ(dos.qualify(c.path, nullptr, got), c.error) << c.path;
        EXPECT_EQ(got, c.want) << c.path;
    }
}

TEST_F(PathsTest, QualifyKeepsLongPathsWholeAndUsesTheGivenCaseMapping) {
    DosFiles dos(settings());
    std::string got;
    // 300 characters are more than a host file name may have. Qualification passes them on whole,
    // and it is opening such a name that fails with path not found, as a later test checks.
    std::string long_name(300, 'a');
    ASSERT_EQ(dos.qualify("\\" + long_name, nullptr, got), 0);
    EXPECT_EQ(got, "C:\\" + std::string(300, 'A'));

    // The options table's mapping decides, including bytes above 127.
    auto upper = [](std::uint8_t b) -> std::uint8_t {
        return b == 0x84 ? 0x8E : b == 'x' ? 'X' : b;
    };
    // The given function replaces the built-in mapping altogether: "x" and byte 0x84 are mapped by
    // it, while "y" stays small because it returns that unchanged. The built-in one would have
    // raised it.
    ASSERT_EQ(dos.qualify("\\x\x84y", upper, got), 0);
    EXPECT_EQ(got, "C:\\X\x8Ey");
}

// Needs a host file system that tells case apart, since "abc" and "ABC" must be two files. Each is
// found under its own spelling, although either would match the other without regard to case.
TEST_F(PathsTest, NamesMatchWithoutRegardToCaseAndExactMatchWins) {
    mkdir("Data");
    dir.write("Data/DBase.Dat", "x");
    dir.write("abc", "1");
    dir.write("ABC", "2");
    auto dos = make();
    EXPECT_EQ(dos->host_path("data\\DBASE.DAT"), dir.file("Data/DBase.Dat"));
    EXPECT_EQ(dos->host_path("abc"), dir.file("abc"));
    EXPECT_EQ(dos->host_path("ABC"), dir.file("ABC"));

    Handle h = 0;
    ASSERT_EQ(dos->open("DATA/dbase.dat", access_read, h), 0);
    // The identity by handle and by name must agree, even with the name in another spelling, so a
    // caller can tell that an open file is the one a path leads to.
    EXPECT_EQ(dos->identity(h), dos->identity("data\\dbase.dat"));
    EXPECT_EQ(dos->close(h), 0);

    // A new file takes the name as typed, in a directory found without regard to case.
    ASSERT_EQ(dos->create("DATA\\NewFile.Txt", 0, h), 0);
    EXPECT_EQ(dos->close(h), 0);
    EXPECT_TRUE(dir.exists("Data/NewFile.Txt"));
    // An absolute path reaches the same file through the upper-cased working directory.
    std::string q;
    // The qualified path is in capitals from the root on, so host_path() has to match the
    // directories above the test directory without regard to case as well.
    ASSERT_EQ(dos->qualify("data\\newfile.txt", nullptr, q), 0);
    EXPECT_EQ(dos->host_path(q), dir.file("Data/NewFile.Txt"));
}

// A directory listed to match a name without regard to case is listed
// again only once it has changed; whatever changed, the lookup finds what
// a fresh listing would.
TEST_F(PathsTest, ADirectoryIsListedAgainOnlyOnceItHasChanged) {
    mkdir("lib");
    dir.write("lib/Data.TXT", "1");
    // A second way to the same directory, made before the first lookup so that making it does not
    // change the test directory later and cost another listing.
    std::filesystem::create_directory_symlink(dir.file("lib"), dir.file("alias"));
    auto counts = std::make_shared<SysCallCounts>();
    auto dos = make(with_calendar(a_second_ahead, counts));
    // Read through the shared counts each time it is called, so it gives the total since the
    // DosFiles was made and not the number for one step.
    const auto listings = [&] { return counts->count(SysCallKind::opendir); };

    struct Step {
        const char* what;
        std::function<void()> change;  // on the host, before the lookup
        const char* path;
        const char* want;  // host name under the test directory, "" for none
        int listings;      // made so far
    };
    // The first lookup lists two directories, the test directory because "LIB" is not its exact
    // name and then lib. Each change inside lib costs one listing more. With "DATA.TXT" beside
    // "Data.TXT", "data.txt" matches both, and the one earlier in byte order wins, as "A" comes
    // before "a". The alias adds none, since the listing belongs to the directory and not to its
    // path.
    const Step steps[] = {
        {"first lookup", nullptr, "LIB\\DATA.TXT", "lib/Data.TXT", 2},
        {"same directory", nullptr, "lib\\data.txt", "lib/Data.TXT", 2},
        {"a name not there", nullptr, "lib\\OTHER", "", 2},
        {"a name made since", [&] { dir.write("lib/other", "2"); }, "lib\\OTHER", "lib/other", 3},
        {"a variant first in byte order", [&] { dir.write("lib/DATA.TXT", "3"); }, "lib\\data.txt",
         "lib/DATA.TXT", 4},
        {"that variant gone", [&] { std::filesystem::remove(dir.file("lib/DATA.TXT")); },
         "lib\\data.txt", "lib/Data.TXT", 5},
        {"another name of the directory", nullptr, "ALIAS\\DATA.TXT", "alias/Data.TXT", 5},
        {"the exact name", nullptr, "lib\\Data.TXT", "lib/Data.TXT", 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.change) step.change();
        // host_path() and open() both resolve the name and the count is compared after both, so
        // one listing has to serve the two. A name not there is checked by open() alone, which
        // must say 2, file not found.
        if (*step.want) {
            EXPECT_EQ(dos->host_path(step.path), dir.file(step.want));
        }
        Handle h = 0;
        EXPECT_EQ(dos->open(step.path, access_read, h), *step.want ? 0 : 2);
        if (*step.want) {
            EXPECT_EQ(dos->close(h), 0);
        }
        EXPECT_EQ(listings(), step.listings);
    }
}

// A directory changed just before it is listed could change again within
// the same tick of the file clock, unseen; a listing cut short by an error
// is not whole. Neither is kept.
TEST_F(PathsTest, AListingThatCannotBeTrustedLaterIsNotKept) {
    mkdir("lib");
    dir.write("lib/Data.TXT", "1");
    dir.write("lib/new", "");
    // The calendar clock as the listing sees it: 5 ms after the directory's
    // last change, or a second after.
    std::int64_t changed = 0;
    struct Case {
        const char* what;
        std::int64_t after_change;
        std::vector<Fault> faults;
    };
    // Four entries with "." and "..": the fifth call, the end, fails.
    const Case cases[] = {
        {"changed just before", 5'000'000, {}},
        {"cut short", 1'000'000'000, {{SysCallKind::readdir, 5, EIO}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("lib").c_str(), &st), 0);
        changed = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;  // not before mtime
        auto counts = std::make_shared<SysCallCounts>();
        const std::int64_t ns = c.after_change;
        // A new DosFiles for each case starts without listings, and its fault count starts over.
        // "lib" is spelled exactly, so the test directory is not listed and the fifth readdir is
        // the one that ends the listing of lib.
        auto dos = make(with_calendar([&changed, ns] { return changed + ns; }, counts, c.faults));
        EXPECT_EQ(dos->host_path("lib\\DATA.TXT"), dir.file("lib/Data.TXT"));
        const int first = counts->count(SysCallKind::opendir);
        EXPECT_EQ(dos->host_path("lib\\DATA.TXT"), dir.file("lib/Data.TXT"));
        // Both lookups find the file, since the names read before the failure are used for the
        // lookup at hand. The second must list once more, which shows that the first listing was
        // not kept.
        EXPECT_EQ(counts->count(SysCallKind::opendir), first + 1);
    }
}

// A file looked for along a search path, as the options file is: the
// first directory with the name in any case has it, a missing directory is
// passed over, and each directory is listed once however many names it has.
TEST_F(PathsTest, ASearchAlongDirectoriesFindsTheSameFileListingEachOnce) {
    // "a" is empty, "b" has the name in two spellings and "c" has it exactly as it is asked for.
    // The contents differ, so what find() reads tells which file was opened.
    for (const char* d : {"a", "b", "c"}) mkdir(d);
    dir.write("b/Options.Ctl", "b");
    dir.write("b/options.ctl", "b2");
    dir.write("c/OPTIONS.CTL", "c");
    std::filesystem::create_directory_symlink(dir.file("a"), dir.file("a-too"));
    auto counts = std::make_shared<SysCallCounts>();
    auto dos = make(with_calendar(a_second_ahead, counts));
    const std::vector<std::string> search = {dir.file("gone"), dir.file("a"), dir.file("a-too"),
                                             dir.file("a"),    dir.file("b"), dir.file("c")};
    // Goes through the directories in order and stops at the first where the open succeeds.
    // Directories without a DOS path or without the file are passed over, and the handle is closed
    // before returning, so a second call starts from the same state.
    const auto find = [&] {
        for (const std::string& d : search) {
            const auto dos_dir = dos->dos_path_of_host(d);
            if (!dos_dir) continue;
            Handle h = 0;
            if (dos->open(*dos_dir + "\\OPTIONS.CTL", access_read, h) != 0) continue;
            std::uint8_t buf[8];
            std::size_t n = 0;
            EXPECT_EQ(dos->read(h, buf, n), 0);
            EXPECT_EQ(dos->close(h), 0);
            return std::string(reinterpret_cast<char*>(buf), n);
        }
        return std::string("none");
    };
    EXPECT_EQ(find(), "b") << "the first of the names in byte order";
    // The test directory (for "gone" in another case), a (also as a-too), b.
    EXPECT_EQ(counts->count(SysCallKind::opendir), 3);
    EXPECT_EQ(find(), "b");
    EXPECT_EQ(counts->count(SysCallKind::opendir), 3);
    std::filesystem::remove(dir.file("b/Options.Ctl"));
    std::filesystem::remove(dir.file("b/options.ctl"));
    // With both names gone from "b" the search goes on to "c". The change to "b" forces its fourth
    // listing overall, while the exact name in "c" is found without one.
    EXPECT_EQ(find(), "c") << "the exact name, without a listing";
    EXPECT_EQ(counts->count(SysCallKind::opendir), 4) << "b again, once changed";
}

TEST_F(PathsTest, FileNotFoundIsToldApartFromPathNotFound) {
    dir.write("plain.txt", "x");
    mkdir("sub");
    auto dos = make();
    // The array below holds a pointer into this string, so it has to live until the loop ends.
    const std::string long_name(300, 'n');  // longer than any host name
    struct Case {
        const char* path;
        std::uint16_t want;
    };
    // 2 means that only the last part is missing; 3 that the way to it fails, through a missing
    // directory, a file in its place, a climb above the root or a name too long to exist.
    // "plain.txt\x" is 3 although plain.txt is there.
    for (const Case& c : {Case{"nofile", 2}, Case{"sub\\nofile", 2}, Case{"nodir\\file", 3},
                          Case{"sub\\nodir\\file", 3}, Case{"plain.txt\\x", 3}, Case{"\\..\\x", 3},
                          Case{long_name.c_str(), 3}}) {
        Handle h = 0;
        EXPECT_EQ(dos->open(c.path, access_read, h), c.want) << c.path;
        // Checked before remove(), which sets an error of its own.
        EXPECT_EQ(dos->last_error(), c.want);
        EXPECT_EQ(dos->remove(c.path), c.want) << c.path;
        // create() is tried only on the paths that give 3. For those that give 2 the directory
        // exists, so it would make the file instead of failing.
        if (c.want == 3) {
            EXPECT_EQ(dos->create(c.path, 0, h), 3) << c.path;
        }
    }
}

TEST_F(PathsTest, DeviceNamesInAnyCaseDirectoryAndWithExtension) {
    mkdir("sub");
    auto settings = this->settings();
    dir.write("printer.out", "");
    // All devices are sent to one plain file, so the test does not open real printers or serial
    // ports, and host_path() has the same answer for each name.
    for (auto& [name, host] : settings.devices) host = dir.file("printer.out");
    DosFiles dos(settings);
    // The name counts in any case, with a colon, with an extension and behind a directory, as long
    // as what precedes the extension is a device: "prn.txt" is the printer, not a file.
    for (const char* name : {"lpt1", "LPT2", "lPt3", "Prn", "prn.txt", "sub\\nul",
                             "COM1:", "com4.x", "aux", "con", "\\NUL.DAT"}) {
        Handle h = 0;
        ASSERT_EQ(dos.open(name, access_write, h), 0) << name;
        EXPECT_TRUE(dos.is_device(h)) << name;
        EXPECT_EQ(dos.host_path(name), dir.file("printer.out")) << name;
        EXPECT_EQ(dos.close(h), 0);
    }
    // Close to device names but not among them, with a number out of range or a letter too many.
    // They are looked up as files and give 2.
    for (const char* name : {"lpt4", "lpt1x", "nul1", "com0", "prnt"}) {
        Handle h = 0;
        EXPECT_EQ(dos.open(name, access_write, h), 2) << name;
    }
    // The directory of a device name must exist, as under DOS.
    Handle h = 0;
    EXPECT_EQ(dos.open("nodir\\nul", access_write, h), 3);
}

TEST_F(PathsTest, DeviceMappedToAFileAppendsWhatIsWritten) {
    auto settings = this->settings();
    settings.devices["LPT1"] = dir.file("lpt.out");  // made at the first open
    DosFiles dos(settings);
    // The second round opens the file with "AB" already in it and must add to it, so the result is
    // "ABAB"; starting at offset 0 would overwrite and leave "AB".
    for (int i = 0; i < 2; ++i) {
        Handle h = 0;
        std::size_t n = 0;
        ASSERT_EQ(dos.open("LPT1", access_read_write, h), 0);
        ASSERT_EQ(dos.write(h, bytes("AB"), n), 0);
        EXPECT_EQ(n, 2u);
        // Starts at 99 to show that seek() stores a result. A device has no position, so seeking
        // to the end gives 0 although bytes were written.
        std::uint64_t pos = 99;
        EXPECT_EQ(dos.seek(h, 0, SeekFrom::end, pos), 0);
        EXPECT_EQ(pos, 0u);
        EXPECT_EQ(dos.close(h), 0);
    }
    EXPECT_EQ(dir.read("lpt.out"), "ABAB");
}

TEST_F(PathsTest, CurrentDriveAndDirectories) {
    auto settings = this->settings();
    mkdir("d");
    settings.drive_roots[3] = dir.file("d");
    DosFiles dos(settings);
    EXPECT_EQ(dos.current_drive(), 'C');
    // The current directory comes without its drive, so the "C:" in front is cut off. D has not
    // been moved from its root, and Q, which is not mapped, gives an empty string instead of an
    // error.
    EXPECT_EQ(dos.current_directory('C'), dos_form(dir.path()).substr(2));
    EXPECT_EQ(dos.current_directory('d'), "\\");
    EXPECT_EQ(dos.current_directory('Q'), "");
    EXPECT_EQ(dos.current_host_directory(), dir.path());
}

TEST_F(PathsTest, WorkingDirectoryOnAnotherDrive) {
    mkdir("root/list");
    dir.write("root/list/f.txt", "x");
    auto settings = platform::Settings::defaults(dir.file("root/list"));
    // With C removed and index 4 set, E is the only drive that reaches the working directory, so
    // it becomes the current one and relative names qualify as E:\LIST.
    settings.drive_roots[2].reset();
    settings.drive_roots[4] = dir.file("root");
    EXPECT_EQ(settings.current_drive(), 'E');
    EXPECT_TRUE(settings.problem().empty());
    DosFiles dos(settings);
    std::string q;
    ASSERT_EQ(dos.qualify("f.txt", nullptr, q), 0);
    EXPECT_EQ(q, "E:\\LIST\\F.TXT");
    EXPECT_EQ(dos.host_path("E:\\LIST\\F.TXT"), dir.file("root/list/f.txt"));
    EXPECT_EQ(dos.qualify("c:x", nullptr, q), 15);

    // The other direction, from host to DOS. Host case is kept, a trailing slash is dropped except
    // for the root of the drive, and a path outside the mapped drives gives nullopt.
    EXPECT_EQ(dos.dos_path_of_host(dir.file("root/list/")), "E:\\list");
    EXPECT_EQ(dos.dos_path_of_host(dir.file("root")), "E:\\");
    EXPECT_EQ(dos.dos_path_of_host("/usr/bin"), std::nullopt);
    DosFiles plain(this->settings());
    EXPECT_EQ(plain.dos_path_of_host("/usr/bin"), "C:\\usr\\bin");
    // "sub" is not made in this test and still gets a DOS path, so the conversion does not need
    // the file to exist.
    std::string here = "C:" + dir.path() + "/sub";
    std::replace(here.begin(), here.end(), '/', '\\');
    EXPECT_EQ(plain.dos_path_of_host("sub"),
              here);  // relative to the working directory, host case kept

    // No drive covers the working directory any more. The current drive is then 0, and problem()
    // has a text that names a variable the user can set.
    settings.drive_roots[4] = dir.file("elsewhere");
    EXPECT_EQ(settings.current_drive(), 0);
    EXPECT_NE(settings.problem().find("KAV_DRIVE_C"), std::string::npos);
}

TEST(SettingsTest, EnvironmentMapsDrivesAndDevices) {
    // The values carry the details under test: a trailing slash that is dropped, an empty C that
    // removes the drive, and a search path whose empty entries are left out.
    std::map<std::string, std::string> env = {
        {"KAV_DRIVE_D", "/srv/lists/"},        {"KAV_DRIVE_C", ""},
        {"KAV_DEVICE_LPT1", "/tmp/lpt1.fifo"}, {"KAV_DEVICE_COM1", "/dev/ttyUSB0"},
        {"KAV_DEVICE_AUX", "/dev/ttyUSB1"},    {"PATH", "/usr/bin::/opt/kav/bin:"},
    };
    auto s =
        platform::Settings::from_environment([&](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            // nullopt stands for a variable that is not set, which differs from one set to
            // nothing: an unset drive or device keeps its default, while the empty KAV_DRIVE_C
            // takes the drive away.
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
    EXPECT_FALSE(s.drive_roots[2].has_value());
    EXPECT_EQ(s.drive_roots[3], "/srv/lists");
    EXPECT_EQ(s.devices["LPT1"], "/tmp/lpt1.fifo");
    EXPECT_EQ(s.devices["PRN"], "/tmp/lpt1.fifo");  // PRN follows LPT1
    EXPECT_EQ(s.devices["AUX"], "/dev/ttyUSB1");    // set on its own
    EXPECT_EQ(s.devices["LPT2"], "/dev/lp1");
    EXPECT_EQ(s.devices["COM3"], "/dev/ttyS2");
    EXPECT_EQ(s.devices["NUL"], "/dev/null");
    EXPECT_EQ(s.devices["CON"], "/dev/tty");
    EXPECT_EQ(s.search_directories(), (std::vector<std::string>{"/usr/bin", "/opt/kav/bin"}));
}

TEST(SettingsTest, SharingAndLockKeySwitchesFromTheEnvironment) {
    struct Case {
        // Optional so that unset and empty can be told apart; NOLOCKS gives different results for
        // the two.
        std::optional<std::string> no_sharing, nolocks;
        bool want_no_sharing, want_no_lock_keys;
    };
    // The sharing switch turns on with "1" and stays off for "0", "yes" and an empty value. The
    // last three rows leave one variable unset or give the two opposite values, so neither switch
    // can be following the other.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false},
        {"1", "", true, true},  // NOLOCKS counts by being there
        {"0", std::nullopt, false, false},
        {"", "1", false, true},
        {"yes", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        auto s = platform::Settings::from_environment(
            [&](const char* name) -> std::optional<std::string> {
                // The name arrives as a pointer to characters, so it is wrapped in a string_view
                // to compare the text and not the address.
                if (std::string_view(name) == "KAV_NO_SHARING") return c.no_sharing;
                if (std::string_view(name) == "NOLOCKS") return c.nolocks;
                return std::nullopt;
            });
        EXPECT_EQ(s.no_sharing, c.want_no_sharing) << c.no_sharing.value_or("(unset)");
        EXPECT_EQ(s.no_lock_keys, c.want_no_lock_keys) << c.nolocks.value_or("(unset)");
    }
}

}  // namespace
