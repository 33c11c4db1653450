// Handles, transfers, the read-only attribute and find first over real files.
#include <algorithm>

#include "platform_fixture.h"

namespace {

using namespace platform;
using platform_testing::bytes;
using platform_testing::DosFilesTest;

class FilesTest : public DosFilesTest {};

TEST_F(FilesTest, HandlesStartAtFiveAndReadWriteSeekWork) {
    auto dos = make();
    Handle a = 0, b = 0;
    ASSERT_EQ(dos->create("out.txt", 0, a), 0);
    EXPECT_EQ(a, 5);
    std::size_t n = 0;
    ASSERT_EQ(dos->write(a, bytes("hello world"), n), 0);
    EXPECT_EQ(n, 11u);
    ASSERT_EQ(dos->open("OUT.TXT", access_read, b), 0);
    EXPECT_EQ(b, 6);
    std::uint8_t buf[32];
    std::uint64_t pos = 0;
    ASSERT_EQ(dos->seek(b, 6, SeekFrom::start, pos), 0);
    ASSERT_EQ(dos->read(b, buf, n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "world");
    ASSERT_EQ(dos->read(b, buf, n), 0);  // end of file: a count of 0
    EXPECT_EQ(n, 0u);
    // A write of nothing cuts the file at the position.
    ASSERT_EQ(dos->seek(a, -6, SeekFrom::end, pos), 0);
    EXPECT_EQ(pos, 5u);
    ASSERT_EQ(dos->write(a, {}, n), 0);
    std::uint64_t size = 0;
    ASSERT_EQ(dos->file_size(b, size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(dos->commit(a), 0);
    EXPECT_EQ(dos->close(a), 0);
    EXPECT_EQ(dos->close(b), 0);
    EXPECT_EQ(dir.read("out.txt"), "hello");
    // The lowest free number is used again.
    ASSERT_EQ(dos->open("out.txt", access_read, a), 0);
    EXPECT_EQ(a, 5);
}

// A positioned read gathers short counts and interrupted calls up to the
// count, leaves the handle's position alone, and fails as a read does.
TEST_F(FilesTest, ReadAtReadsFromItsOffsetAndLeavesThePosition) {
    dir.write("in.txt", "hello world");
    auto calls = std::make_shared<SysCalls>(*real_syscalls());
    int preads = 0;
    calls->pread = [pread = calls->pread, &preads](int fd, void* b, size_t n, off_t at) {
        if (++preads == 1) {
            errno = EINTR;
            return ssize_t{-1};
        }
        return pread(fd, b, std::min<size_t>(n, 2), at);
    };
    auto dos = make(calls);
    Handle h = 0;
    ASSERT_EQ(dos->open("in.txt", access_read, h), 0);
    std::uint64_t pos = 0;
    ASSERT_EQ(dos->seek(h, 2, SeekFrom::start, pos), 0);
    std::uint8_t buf[8];
    std::size_t n = 0;
    ASSERT_EQ(dos->read_at(h, 6, std::span(buf, 5), n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "world");
    ASSERT_EQ(dos->read_at(h, 9, buf, n), 0);  // the end of the file: a short count
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ld");
    ASSERT_EQ(dos->read(h, std::span(buf, 3), n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "llo");
    ASSERT_EQ(dos->close(h), 0);

    auto failing = make(with_faults(real_syscalls(), {{SysCallKind::pread, 1, EBADF}}));
    ASSERT_EQ(failing->open("in.txt", access_read, h), 0);
    EXPECT_EQ(failing->read_at(h, 0, buf, n), dos_error::invalid_handle);
    EXPECT_EQ(failing->last_error(), dos_error::invalid_handle);
    EXPECT_EQ(n, 0u);
}

TEST_F(FilesTest, CallErrorsAndTheLastError) {
    dir.write("f", "data");
    mkdir("sub");
    auto dos = make();
    Handle h = 0;
    std::size_t n = 0;
    std::uint8_t buf[4];
    EXPECT_EQ(dos->close(42), dos_error::invalid_handle);
    EXPECT_EQ(dos->read(3, buf, n), dos_error::invalid_handle);
    EXPECT_EQ(dos->open("f", 3, h), dos_error::invalid_access_code);
    EXPECT_EQ(dos->open("f", access_read | 80, h), dos_error::invalid_access_code);
    EXPECT_EQ(dos->open("sub", access_read, h), dos_error::access_denied);
    EXPECT_EQ(dos->remove("sub"), dos_error::access_denied);
    EXPECT_EQ(dos->open("\\", access_read, h), dos_error::access_denied);
    EXPECT_EQ(dos->create("sub", 0, h), dos_error::access_denied);
    EXPECT_EQ(dos->create("new", attr_directory, h), dos_error::access_denied);

    ASSERT_EQ(dos->open("f", access_read, h), 0);
    EXPECT_EQ(dos->write(h, bytes("x"), n), dos_error::access_denied);
    EXPECT_EQ(dos->close(h), 0);
    ASSERT_EQ(dos->open("f", access_write, h), 0);
    EXPECT_EQ(dos->read(h, buf, n), dos_error::access_denied);
    EXPECT_EQ(dos->last_error(), dos_error::access_denied);
    EXPECT_EQ(dos->extended_error(), dos_error::access_denied);
    // A later success clears it: the halt report then shows 0.
    EXPECT_EQ(dos->close(h), 0);
    EXPECT_EQ(dos->last_error(), 0);
    EXPECT_EQ(dos->extended_error(), 0);
    EXPECT_EQ(dos->open_count(), 0u);
}

TEST_F(FilesTest, HandleTableRunsOutWithErrorFour) {
    dir.write("f", "");
    auto dos = make();
    Handle h = 0;
    std::uint16_t err = 0;
    int opened = 0;
    while ((err = dos->open("f", access_read | share_deny_none, h)) == 0) ++opened;
    EXPECT_EQ(err, dos_error::too_many_open_files);
    EXPECT_EQ(opened, 250);
    EXPECT_EQ(dos->close(100), 0);
    EXPECT_EQ(dos->open("f", access_read | share_deny_none, h), 0);
    EXPECT_EQ(h, 100);
}

// Root ignores file modes; the read-only attribute must not.
TEST_F(FilesTest, FileWithoutWriteBitsIsReadOnlyForEveryUser) {
    dir.write("ro.dat", "keep");
    chmod("ro.dat", 0444);
    auto dos = make();
    Handle h = 0;
    EXPECT_EQ(dos->open("ro.dat", access_write, h), dos_error::access_denied);
    EXPECT_EQ(dos->open("RO.DAT", access_read_write | share_deny_write, h),
              dos_error::access_denied);
    EXPECT_EQ(dos->create("ro.dat", 0, h), dos_error::access_denied);
    EXPECT_EQ(dos->remove("ro.dat"), dos_error::access_denied);
    EXPECT_EQ(dir.read("ro.dat"), "keep");
    ASSERT_EQ(dos->open("ro.dat", access_read | share_deny_write, h), 0);
    EXPECT_EQ(dos->close(h), 0);

    FindResult f;
    ASSERT_EQ(dos->find_first("ro.dat", 0, f), 0);
    EXPECT_TRUE(f.attributes & attr_read_only);

    // Creating with the attribute leaves the new file without write bits.
    ASSERT_EQ(dos->create("new.dat", attr_read_only, h), 0);
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("abc"), n), 0);  // the creating handle may still write
    EXPECT_EQ(dos->close(h), 0);
    EXPECT_EQ(mode_of("new.dat") & 0222, 0u);
    EXPECT_EQ(dos->open("new.dat", access_read_write, h), dos_error::access_denied);
}

TEST_F(FilesTest, CreateTruncatesAnExistingFile) {
    dir.write("old.txt", "old contents");
    auto dos = make();
    Handle h = 0;
    ASSERT_EQ(dos->create("OLD.TXT", attr_archive, h), 0);
    std::uint64_t size = 99;
    EXPECT_EQ(dos->file_size(h, size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(dos->close(h), 0);
    EXPECT_EQ(dir.read("old.txt"), "");
    EXPECT_FALSE(dir.exists("OLD.TXT"));
}

TEST_F(FilesTest, FindFirstMatchesDosWildcards) {
    dir.write("DBASE.DAT", "12345");
    dir.write("dbase.k01", "");
    dir.write("README", "");
    dir.write(".hidden", "");
    mkdir("SUBDIR.X");
    auto dos = make();
    struct Case {
        const char* pattern;
        std::uint8_t attributes;
        std::uint16_t error;
        const char* name;
    };
    const Case cases[] = {
        {"dbase.dat", 0, 0, "DBASE.DAT"},
        {"*.DAT", 0, 0, "DBASE.DAT"},
        {"DBASE.K??", 0, 0, "dbase.k01"},
        {"db?se.*", 0, 0, "DBASE.DAT"},
        {"*", 0, 0, "README"},  // no extension in the pattern: names without one
        {"*.x", 0, 18, ""},     // a directory only when asked for
        {"*.x", attr_directory, 0, "SUBDIR.X"},
        {".hid*", 0, 18, ""},
        {".hid*", attr_hidden, 0, ".hidden"},
        {"*.LOG", 0, 18, ""},
        {"nodir\\*.*", 0, 3, ""},
        {"q:*.*", 0, 15, ""},
    };
    for (const Case& c : cases) {
        FindResult f;
        EXPECT_EQ(dos->find_first(c.pattern, c.attributes, f), c.error) << c.pattern;
        EXPECT_EQ(f.name, c.name) << c.pattern;
    }
    FindResult f;
    ASSERT_EQ(dos->find_first("DBASE.DAT", 0, f), 0);
    EXPECT_EQ(f.size, 5u);
}

}  // namespace
