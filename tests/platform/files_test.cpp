// Handles, transfers, the read-only attribute, find first and windows over
// real files.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/memory_files.h"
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

namespace {

using namespace platform;
using platform_testing::DosFilesTest;

class WindowTest : public DosFilesTest {};

// A window shows the file's bytes from its offset, to the file's end at
// most; where no window can be made the answer is false with no error, and
// the caller reads instead.
TEST_F(WindowTest, WindowsShowAFilesBytesOrAreRefusedWithoutAnError) {
    std::string content(3 * 4096 + 100, ' ');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    dir.write("data.bin", content);
    auto dos = make();
    Handle h = 0, w = 0, nul = 0;
    ASSERT_EQ(dos->open("DATA.BIN", access_read, h), 0);
    FileWindow window;
    ASSERT_TRUE(dos->map_window(h, 4096, 1 << 20, window));
    EXPECT_EQ(window.start(), 4096u);
    EXPECT_EQ(window.size(), content.size() - 4096);
    EXPECT_EQ(window.readable(), 3u * 4096);
    EXPECT_TRUE(window.ends_file());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(window.data()), window.size()),
              content.substr(4096));
    EXPECT_TRUE(window.held(window.data()));
    ASSERT_TRUE(dos->map_window(h, 0, 100, window));
    EXPECT_EQ(window.size(), 100u);
    EXPECT_FALSE(window.ends_file());
    FileWindow moved = std::move(window);
    EXPECT_FALSE(window.mapped());
    EXPECT_EQ(moved.data()[99], static_cast<std::uint8_t>(content[99]));

    ASSERT_EQ(dos->create("out.bin", 0, w), 0);
    ASSERT_EQ(dos->open("NUL", access_read_write, nul), 0);
    struct Refused {
        const char* what;
        Handle handle;
        std::uint64_t offset;
    } refused[] = {
        {"an offset off the page", h, 100},     {"an offset at the end", h, 4 * 4096},
        {"a file open only for writing", w, 0}, {"a device", nul, 0},
        {"a handle not open", 99, 0},
    };
    for (const auto& r : refused) {
        FileWindow x;
        EXPECT_FALSE(dos->map_window(r.handle, r.offset, 4096, x)) << r.what;
        EXPECT_FALSE(x.mapped()) << r.what;
        EXPECT_EQ(dos->last_error(), 0) << r.what;
    }

    MemoryFileSystem memory;
    ASSERT_TRUE(memory.make_directories("/m"));
    DosFiles in_memory(Settings::defaults("/m"), memory.calls());
    Handle m = 0;
    ASSERT_EQ(in_memory.create("f.bin", 0, m), 0);
    std::size_t n = 0;
    ASSERT_EQ(in_memory.write(m, platform_testing::bytes(content), n), 0);
    FileWindow x;
    EXPECT_FALSE(in_memory.map_window(m, 0, 4096, x)) << "held in memory";
    in_memory.close(m);
}

// A fault that is not a window's goes where it went before windows were
// made: to the handler the program had, else it ends the process by SIGBUS.
TEST_F(WindowTest, AFaultOutsideTheWindowsEndsAsItWouldWithoutThem) {
    dir.write("data.bin", std::string(3 * 4096, 'x'));
    dir.write("other.bin", std::string(3 * 4096, 'y'));
    enum class Fault { raised, raised_with_handler, touched_past_a_cut };
    struct Case {
        const char* what;
        Fault fault;
        bool by_signal;  // else the program's own handler's exit status 7
    } cases[] = {
        {"raised", Fault::raised, true},
        {"raised, with a handler of the program's", Fault::raised_with_handler, false},
        {"a mapping not ours cut short", Fault::touched_past_a_cut, true},
    };
    for (const auto& c : cases) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The handler the windows' guard finds in place, whatever a
            // sanitizer put there.
            if (c.fault == Fault::raised_with_handler)
                ::signal(SIGBUS, [](int) { ::_exit(7); });
            else
                ::signal(SIGBUS, SIG_DFL);
            auto dos = make();
            Handle h = 0;
            FileWindow w;
            if (dos->open("DATA.BIN", access_read, h) != 0 || !dos->map_window(h, 0, 4096, w))
                ::_exit(3);
            if (c.fault != Fault::touched_past_a_cut) {
                ::raise(SIGBUS);
                ::_exit(4);
            }
            const std::string other = dir.file("other.bin");
            const int fd = ::open(other.c_str(), O_RDWR);
            auto* p = static_cast<volatile const char*>(
                ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0));
            if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0) ::_exit(5);
            const char byte = p[2 * 4096];
            ::_exit(byte == 0 ? 6 : 8);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.by_signal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS)
                << c.what << " " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << c.what << " " << status;
        }
    }
}

// The file cut short under a window by another program: the rest of the
// page that holds the new end reads as zeros, a touch past it is answered
// with zeros over the whole window, and `held` tells which bytes were
// still the file's: by a byte other than zero at or after the last, else
// by the page after it, else by the file's size.
TEST_F(WindowTest, AWindowOverACutTellsWhichBytesTheFileStillHeld) {
    // The second page is zeros of the file's own.
    dir.write("data.bin",
              std::string(4096, 'x') + std::string(4096, '\0') + std::string(2 * 4096, 'x'));
    auto dos = make();
    Handle h = 0;
    ASSERT_EQ(dos->open("DATA.BIN", access_read, h), 0);
    FileWindow w;
    ASSERT_TRUE(dos->map_window(h, 0, 4 * 4096, w));
    const std::uint8_t* d = w.data();
    EXPECT_TRUE(w.held(d + 10));
    EXPECT_TRUE(w.held(d + 4096 + 10)) << "zeros, and the page after is there";
    std::filesystem::resize_file(dir.file("data.bin"), 2 * 4096 + 100);
    EXPECT_EQ(d[2 * 4096 + 200], 0) << "past the new end, in its page";
    EXPECT_TRUE(w.held(d + 2 * 4096 + 99)) << "the last byte the file holds";
    EXPECT_TRUE(w.held(d + 4096 + 10)) << "zeros, and the page after is still the file's";
    EXPECT_FALSE(w.held(d + 2 * 4096 + 100)) << "zeros past the end: the page after faults";
    EXPECT_EQ(d[0], 0) << "zeros over the whole window";
    EXPECT_FALSE(w.held(d + 10)) << "and every byte of it is lost";
    // A new window sees the file as it is now; past its last page the size decides.
    ASSERT_TRUE(dos->map_window(h, 0, 4 * 4096, w));
    EXPECT_EQ(w.size(), 2u * 4096 + 100);
    EXPECT_TRUE(w.held(w.data() + 2 * 4096 + 99));
    std::filesystem::resize_file(dir.file("data.bin"), 2 * 4096 + 50);
    EXPECT_FALSE(w.held(w.data() + 2 * 4096 + 99));
    EXPECT_TRUE(w.held(w.data() + 2 * 4096 + 49));
    dos->close(h);
}

}  // namespace
