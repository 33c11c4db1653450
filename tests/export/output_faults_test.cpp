// The export's output when the host fails it: every way the file can fail
// (made, appended to, committed, closed, renamed into place) through the
// platform's call table, each checked for what the run says, what it
// counts and what it leaves on disk; and names that are symbolic links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "export/batch.h"
#include "export/export_run.h"
#include "mklist/mklist.h"
#include "platform/syscalls.h"
#include "support/test_support.h"

namespace {

using platform::SysCallKind;
using testing_support::TempDir;

// A call table that fails the nth call of one kind made on the files whose
// host path holds `marker` (open, write, fsync, close; mkstemp and rename
// by the names they are given). A failed close still releases the
// descriptor, as Linux does.
struct OutputFault {
    SysCallKind kind = SysCallKind::write;
    int nth = 1;
    int error = EIO;
    bool partial = false;  // a write: half of it stored, the rest of the writes failing
};

std::shared_ptr<const platform::SysCalls> failing(const std::string& marker, const OutputFault& f) {
    struct State {
        std::set<int> fds;
        std::map<SysCallKind, int> counts;
        bool failing_from_now = false;  // after a partial write, every write fails
    };
    auto st = std::make_shared<State>();
    const auto real = platform::real_syscalls();
    auto c = std::make_shared<platform::SysCalls>(*real);
    // Whether this call (on a marked file) is the one to fail.
    auto hit = [st, f](SysCallKind kind) { return kind == f.kind && ++st->counts[kind] == f.nth; };
    auto fail = [f] {
        errno = f.error;
        return -1;
    };
    c->open = [real, st, marker, hit, fail](const char* path, int flags, mode_t mode) {
        const bool marked = std::string(path).find(marker) != std::string::npos;
        if (marked && hit(SysCallKind::open)) {
            return fail();
        }
        const int fd = real->open(path, flags, mode);
        if (marked && fd >= 0) st->fds.insert(fd);
        return fd;
    };
    c->write = [real, st, hit, f, fail](int fd, const void* buf, size_t n) -> ssize_t {
        if (!st->fds.count(fd)) return real->write(fd, buf, n);
        if (st->failing_from_now || hit(SysCallKind::write)) {
            if (f.partial && !st->failing_from_now && n > 1) {
                st->failing_from_now = true;
                return real->write(fd, buf, n / 2);
            }
            return fail();
        }
        return real->write(fd, buf, n);
    };
    c->fsync = [real, st, hit, fail](int fd) {
        if (st->fds.count(fd) && hit(SysCallKind::fsync)) {
            return fail();
        }
        return real->fsync(fd);
    };
    c->close = [real, st, hit, fail](int fd) {
        const bool marked = st->fds.erase(fd) > 0;
        const int r = real->close(fd);
        if (marked && hit(SysCallKind::close)) {
            return fail();
        }
        return r;
    };
    c->mkstemp = [real, marker, hit, fail](char* name) {
        if (std::string(name).find(marker) != std::string::npos && hit(SysCallKind::mkstemp)) {
            return fail();
        }
        return real->mkstemp(name);
    };
    c->rename = [real, marker, hit, fail](const char* from, const char* to) {
        if (std::string(from).find(marker) != std::string::npos && hit(SysCallKind::rename)) {
            return fail();
        }
        return real->rename(from, to);
    };
    return c;
}

void write_list(const std::string& dir, const std::vector<std::string>& names) {
    const auto& decl = datafile::dbase_declaration();
    mklist::RecordSet set(decl.data_length);
    for (const std::string& n : names) {
        auto rec = set.add(false);
        ASSERT_TRUE(mklist::set_field(decl, rec, "NAME", n));
        ASSERT_TRUE(mklist::set_field(decl, rec, "FAX", "555 123-4567"));
    }
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir, set, mklist::system_records(), {}, error)) << error;
}

const std::vector<std::string> names = {"ADAMS", "BAKER", "CLARK"};
std::string line(const std::string& name) {
    return "\"" + name + "\",\"555 123-4567\"\r\n";
}

// Lines of the output that are whole records.
std::uint64_t whole_lines(const std::string& text) {
    std::uint64_t n = 0;
    for (const std::string& name : names) n += text.find(line(name)) != std::string::npos;
    return n;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct RecordingHost : exportrun::RunHost {
    std::vector<std::string> stops;
    void stop(std::string_view reason) override { stops.emplace_back(reason); }
};

// The interactive run goes on after its output fails (the completion
// screen follows as usual), but it says so once, and `written` counts
// only the lines that reached the file whole.
TEST(ExportOutput, AFailingOutputIsToldOnceAndOnlyWholeLinesAreCounted) {
    struct Case {
        const char* what;
        OutputFault fault;
        std::size_t write_behind;  // 0: every line written as it comes
        bool commit;
        std::uint16_t error;
        std::uint64_t written;
    };
    constexpr std::uint16_t fail_on_critical = platform::dos_error::fail_on_critical;
    constexpr std::uint16_t disk_full = runtime::error::disk_full;
    const Case cases[] = {
        {"the create fails", {SysCallKind::open, 1, EIO}, 0, false, fail_on_critical, 0},
        // The line end is still written after the record failed.
        {"the second line fails", {SysCallKind::write, 3, EIO}, 0, false, fail_on_critical, 2},
        {"the disk is full at the second line",
         {SysCallKind::write, 3, ENOSPC},
         0,
         false,
         disk_full,
         2},
        {"the second line is cut short, then nothing goes",
         {SysCallKind::write, 3, ENOSPC, true},
         0,
         false,
         disk_full,
         1},
        // Half of three gathered lines: the first is whole.
        {"the gathered lines are cut short at the close",
         {SysCallKind::write, 1, ENOSPC, true},
         1 << 16,
         false,
         disk_full,
         1},
        {"the commit fails", {SysCallKind::fsync, 1, EIO}, 1 << 16, true, fail_on_critical, 3},
        {"the close fails", {SysCallKind::close, 3, EIO}, 0, false, fail_on_critical, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_list(dir.path(), names);
        auto rt = std::make_unique<runtime::Runtime>(platform::Settings::defaults(dir.path()),
                                                     failing("OUT.TXT", c.fault));
        testing_support::install_throwing_halt(*rt);
        exportrun::RunVariables vars;
        values::assign_text(*rt, "OUT.TXT", vars.output_name);
        RecordingHost host;
        exportrun::ScanOptions options;
        options.write_behind = c.write_behind;
        options.commit_output = c.commit;
        const auto s = exportrun::scan_and_write(*rt, exportrun::fax_list_configuration(), vars,
                                                 host, options);
        rt->close_all_files();
        EXPECT_FALSE(s.output_ok);
        EXPECT_EQ(s.output_error, c.error);
        EXPECT_EQ(host.stops,
                  std::vector<std::string>{std::string(runtime::error_text_of(c.error))});
        EXPECT_EQ(s.kept, 3u);
        EXPECT_EQ(s.written, c.written);
        EXPECT_EQ(whole_lines(dir.read("OUT.TXT")), c.written) << dir.read("OUT.TXT");
        EXPECT_EQ(rt->dos().open_count(), 0u);
    }
}

// A host that ends the scan once its output has failed (as kav2csv's
// does) stops it at the next record, whether it is asked after every
// record or only after a call into it.
TEST(ExportOutput, AHostThatEndsOnAFailedOutputStopsTheScanAtTheNextRecord) {
    struct EndingHost : RecordingHost {
        bool failed = false, only_when_told = false;
        void output_failed(std::uint16_t, std::string_view) override { failed = true; }
        bool end_requested() override { return failed; }
        bool end_changes_only_when_told() const override { return only_when_told; }
    };
    for (const bool only_when_told : {false, true}) {
        SCOPED_TRACE(only_when_told ? "asked only when told" : "asked after every record");
        TempDir dir;
        write_list(dir.path(), names);
        // The second line's record fails; the third record is never read.
        auto rt = std::make_unique<runtime::Runtime>(platform::Settings::defaults(dir.path()),
                                                     failing("OUT.TXT", {SysCallKind::write, 3}));
        testing_support::install_throwing_halt(*rt);
        // No signal comes: a poll never finds anything to act on.
        const std::atomic<unsigned> no_signal{0};
        rt->set_break_poll([] {}, &no_signal);
        exportrun::RunVariables vars;
        values::assign_text(*rt, "OUT.TXT", vars.output_name);
        EndingHost host;
        host.only_when_told = only_when_told;
        exportrun::ScanOptions options;
        options.write_behind = 0;
        const auto s = exportrun::scan_and_write(*rt, exportrun::fax_list_configuration(), vars,
                                                 host, options);
        rt->close_all_files();
        EXPECT_TRUE(s.ended_early);
        EXPECT_EQ(s.examined, 2u);
        EXPECT_EQ(s.kept, 2u);
        EXPECT_EQ(s.written, 1u);
    }
}

// A name that is a symbolic link is written through, as the host's own
// programs write through one: the link stays, and what it points at is
// emptied and written (made, when the link dangles), or written into when
// it is a device.
TEST(ExportOutput, ASymbolicLinkIsWrittenThroughAndStays) {
    const std::string all = line("ADAMS") + line("BAKER") + line("CLARK");
    struct Case {
        const char* what;
        std::string target;  // relative to the directory, or absolute
        std::string old_contents;
        std::string after;  // what the target holds afterwards
    };
    const Case cases[] = {
        {"to a file with old lines", "real.txt", "old line\r\nand another\r\n", all},
        {"to a file not yet there", "sub/new.txt", "", all},
        {"to a device", "/dev/null", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_list(dir.path(), names);
        std::filesystem::create_directory(dir.file("sub"));
        if (!c.old_contents.empty()) dir.write(c.target, c.old_contents);
        std::filesystem::create_symlink(c.target, dir.file("OUT.TXT"));
        auto rt = testing_support::make_runtime(dir.path());
        exportrun::RunVariables vars;
        values::assign_text(*rt, "OUT.TXT", vars.output_name);
        RecordingHost host;
        const auto s =
            exportrun::scan_and_write(*rt, exportrun::fax_list_configuration(), vars, host);
        rt->close_all_files();
        EXPECT_TRUE(s.output_ok) << (host.stops.empty() ? "" : host.stops[0]);
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("OUT.TXT")));
        EXPECT_EQ(std::filesystem::read_symlink(dir.file("OUT.TXT")), c.target);
        if (c.target[0] == '/') {
            EXPECT_TRUE(std::filesystem::is_character_file(c.target));
        } else {
            EXPECT_EQ(dir.read(c.target), c.after);
        }
    }
}

// kav2csv -o FILE: the named file changes only by a rename of a complete
// file; whatever fails on the way leaves it as it was, removes the
// temporary file, and says so on the line, in the summary and the exit code.
class Kav2csvOutput : public ::testing::Test {
  protected:
    void SetUp() override { write_list(list.path(), names); }

    struct Outcome {
        int status;
        std::string err;
    };
    Outcome run(std::shared_ptr<const platform::SysCalls> calls, std::string output = "") {
        exportrun::BatchOptions o;
        o.directory = list.path();
        o.output = output.empty() ? out.file("out.csv") : output;
        o.quiet = true;
        o.json = true;
        testing::internal::CaptureStderr();
        const int status = exportrun::run_batch(o, std::move(calls));
        return {status, testing::internal::GetCapturedStderr()};
    }

    TempDir list, out;
};

TEST_F(Kav2csvOutput, AnyFailureLeavesTheFileAsItWasAndSaysWhy) {
    struct Case {
        const char* what;
        OutputFault fault;
        std::string message;  // after "kav2csv: <file>: "
    };
    const Case cases[] = {
        {"no temporary file can be made",
         {SysCallKind::mkstemp, 1, EACCES},
         "cannot make a temporary file in " + out.path() + ": Permission denied"},
        {"a write fails",
         {SysCallKind::write, 1, EIO},
         "error 83 UNKNOWN ERROR (Input/output error)"},
        {"the disk is full",
         {SysCallKind::write, 1, ENOSPC},
         "error 999 DISK FULL (No space left on device)"},
        {"a short write, then a full disk",
         {SysCallKind::write, 1, ENOSPC, true},
         "error 999 DISK FULL (No space left on device)"},
        {"the commit fails",
         {SysCallKind::fsync, 1, EIO},
         "error 83 UNKNOWN ERROR (Input/output error)"},
        {"the close fails",
         {SysCallKind::close, 1, EIO},
         "error 83 UNKNOWN ERROR (Input/output error)"},
        {"the rename fails",
         {SysCallKind::rename, 1, EXDEV},
         "cannot replace it: Invalid cross-device link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.write("out.csv", "old\r\n");
        const Outcome r = run(failing(".out.csv.", c.fault));
        const std::string message = "kav2csv: " + out.file("out.csv") + ": " + c.message + "\n";
        EXPECT_EQ(r.status, exportrun::exit_failed);
        EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
        if (c.fault.kind != SysCallKind::mkstemp) {
            EXPECT_NE(r.err.find("\"written\":0,\"replaced\":0,\"complete\":false,\"error\":\"" +
                                 out.file("out.csv")),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(out.read("out.csv"), "old\r\n");
        EXPECT_EQ(entries(out.path()), std::vector<std::string>{"out.csv"});
    }
}

TEST_F(Kav2csvOutput, ACompleteExportReplacesTheFileOrTheLinksTarget) {
    const std::string all = line("ADAMS") + line("BAKER") + line("CLARK");
    out.write("out.csv", "old\r\n");
    ::chmod(out.file("out.csv").c_str(), 0640);
    Outcome r = run(nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "{\"examined\":3,\"deleted\":0,\"rejected\":0,\"written\":3,\"replaced\":0,"
              "\"complete\":true}\n");
    EXPECT_EQ(out.read("out.csv"), all);
    struct stat st {};
    ASSERT_EQ(::stat(out.file("out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";

    std::filesystem::create_directory(out.file("sub"));
    out.write("sub/target.csv", "old\r\n");
    std::filesystem::create_symlink("sub/target.csv", out.file("link.csv"));
    r = run(nullptr, out.file("link.csv"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(out.file("link.csv")));
    EXPECT_EQ(out.read("sub/target.csv"), all);
    EXPECT_EQ(entries(out.file("sub")), std::vector<std::string>{"target.csv"});
}

// An output of a few stretches hands each one to the disk as it is written,
// so that the commit before the rename has little left to wait for. That is
// a hint the host may refuse: the run then goes on as before, to the same file.
TEST(Kav2csvWriteback, AHintTheHostRefusesChangesNothing) {
    TempDir list, out;
    std::string error;
    // Some 9 MiB of mail lines: past the first stretch.
    ASSERT_TRUE(mklist::write_list(list.path(), mklist::synthetic_list(170000, 1),
                                   mklist::system_records(), {}, error))
        << error;
    std::string first;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        auto counts = std::make_shared<platform::SysCallCounts>();
        std::vector<platform::Fault> faults;
        if (refused) faults.push_back({SysCallKind::start_writeback, 1, ENOSYS, 0});
        out.write("out.csv", "old\r\n");
        exportrun::BatchOptions o;
        o.directory = list.path();
        o.output = out.file("out.csv");
        o.mail = true;
        o.quiet = true;
        testing::internal::CaptureStderr();
        const int status = exportrun::run_batch(
            o, platform::with_faults(platform::real_syscalls(), faults, counts));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(counts->count(SysCallKind::start_writeback), 1) << "asked once, by the stretch";
        EXPECT_EQ(entries(out.path()), std::vector<std::string>{"out.csv"});
        const std::string text = out.read("out.csv");
        EXPECT_GT(text.size(), 8u << 20);
        if (first.empty()) {
            first = text;
        } else {
            EXPECT_TRUE(text == first) << "the same file either way";
        }
    }
}

}  // namespace
