// Devices never block: a printer pipe without a reader, or one that is
// full, is a device that is not ready, reported through the critical-error
// call or, when asked, as a plain failed write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform_fixture.h"

namespace {

using namespace platform;
using platform_testing::bytes;
using platform_testing::DosFilesTest;

class DevicesTest : public DosFilesTest {
  protected:
    std::string fifo;
    std::vector<CriticalError> asked;

    void SetUp() override {
        fifo = dir.file("lpt1.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    std::unique_ptr<DosFiles> printer_dos() {
        auto s = settings();
        s.devices["LPT1"] = fifo;
        s.devices["PRN"] = fifo;
        return std::make_unique<DosFiles>(s);
    }
    void answer(DosFiles& dos, CriticalAnswer a) {
        dos.set_critical_error_handler([this, a](const CriticalError& e) {
            asked.push_back(e);
            return a;
        });
    }
    int open_reader() const { return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); }
};

TEST_F(DevicesTest, PrinterWithoutReaderIsNotReady) {
    auto dos = printer_dos();
    answer(*dos, CriticalAnswer::fail);
    Handle h = 0;
    ASSERT_EQ(dos->open("prn", access_write, h), 0);  // does not wait for a reader
    EXPECT_TRUE(dos->is_device(h));
    std::size_t n = 9;
    EXPECT_EQ(dos->write(h, bytes("A"), n), dos_error::fail_on_critical);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].is_device);
    EXPECT_EQ(asked[0].device_name, "PRN     ");
    EXPECT_TRUE(asked[0].writing);
    EXPECT_EQ(asked[0].kind, 2);
    EXPECT_EQ(dos->close(h), 0);
}

TEST_F(DevicesTest, RetryReachesAReaderThatCameMeanwhile) {
    auto dos = printer_dos();
    int reader = -1;
    dos->set_critical_error_handler([&](const CriticalError& e) {
        asked.push_back(e);
        reader = open_reader();  // the operator switched the printer on
        return CriticalAnswer::retry;
    });
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1:", access_read_write, h), 0);
    std::size_t n = 0;
    ASSERT_EQ(dos->write(h, bytes("AB"), n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(asked.size(), 1u);
    char buf[4] = {};
    ASSERT_GE(reader, 0);
    EXPECT_EQ(::read(reader, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "AB");
    ::close(reader);
}

TEST_F(DevicesTest, PlainFailedWriteWhenTheHandleAsksForIt) {
    auto dos = printer_dos();
    answer(*dos, CriticalAnswer::retry);
    Handle h = 0;
    ASSERT_EQ(dos->open("lpt1", access_read_write | open_fail_on_critical, h), 0);
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("A"), n), dos_error::not_ready);
    EXPECT_EQ(asked.size(), 0u);
    // A full pipe: the part that fitted is counted, the rest is not ready.
    int reader = open_reader();
    ASSERT_GE(reader, 0);
    std::vector<std::uint8_t> block(1 << 20, 'x');
    EXPECT_EQ(dos->write(h, block, n), dos_error::not_ready);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, block.size());
    // Once read, the device takes data again.
    std::vector<char> sink(1 << 20);
    while (::read(reader, sink.data(), sink.size()) > 0) {
    }
    EXPECT_EQ(dos->write(h, bytes("Z"), n), 0);
    EXPECT_EQ(n, 1u);
    // The reader goes away: not ready, and the program lives on (no SIGPIPE).
    ::close(reader);
    EXPECT_EQ(dos->write(h, bytes("Q"), n), dos_error::not_ready);
}

TEST_F(DevicesTest, IgnorePretendsTheDataWent) {
    auto dos = printer_dos();
    answer(*dos, CriticalAnswer::ignore);
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1", access_write, h), 0);
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("ABC"), n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(DevicesTest, HostPipeUnderAnOrdinaryNameBehavesAsADevice) {
    auto dos = make();
    answer(*dos, CriticalAnswer::fail);
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1.FIFO", access_read_write, h), 0);
    EXPECT_TRUE(dos->is_device(h));
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("A"), n), dos_error::fail_on_critical);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].device_name, "LPT1    ");
}

TEST_F(DevicesTest, PipesAndDeviceNodesAreNotDeleted) {
    auto dos = make();
    ASSERT_EQ(::mkfifo(dir.file("OUT.FIFO").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("OUT.FIFO").c_str(), dir.file("LINK.TXT").c_str()), 0);
    EXPECT_EQ(dos->remove("OUT.FIFO"), dos_error::access_denied);
    EXPECT_EQ(dos->remove("LINK.TXT"), dos_error::access_denied);
    EXPECT_EQ(dos->remove("NUL"), dos_error::access_denied);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("OUT.FIFO").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(dir.exists("LINK.TXT"));
}

TEST_F(DevicesTest, PortFailuresByErrno) {
    struct Case {
        int error;
        std::uint8_t kind;
    };
    for (const Case& c : {Case{ENOSPC, 9}, Case{EIO, 12}, Case{EAGAIN, 2}, Case{ENODEV, 2}}) {
        auto dos = std::make_unique<DosFiles>(
            settings(), with_faults(real_syscalls(), {{SysCallKind::write_nosignal, 1, c.error}}));
        answer(*dos, CriticalAnswer::retry);
        Handle h = 0;
        ASSERT_EQ(dos->open("NUL", access_write, h), 0);
        std::size_t n = 0;
        EXPECT_EQ(dos->write(h, bytes("x"), n), 0);
        EXPECT_EQ(n, 1u);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().kind, c.kind) << c.error;
        EXPECT_EQ(asked.back().device_name, "NUL     ");
    }
    EXPECT_EQ(asked.size(), 4u);
}

TEST_F(DevicesTest, NulTakesEverythingAndGivesNothing) {
    auto dos = make();
    Handle h = 0;
    ASSERT_EQ(dos->open("nul", access_read_write, h), 0);
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("discarded"), n), 0);
    EXPECT_EQ(n, 9u);
    std::uint8_t buf[4];
    EXPECT_EQ(dos->read(h, buf, n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dos->commit(h), 0);
}

}  // namespace
