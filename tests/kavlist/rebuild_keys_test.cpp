// kavlist rebuild-keys: damaged key files written anew with the bytes a new
// list gets, the exports working as before; a failure, a full disk or a
// signal leaving the old key files as they were; a list in use, a damaged
// data or memo file and bad options refused.
#include "kavlist/rebuild_keys.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "mklist/mklist.h"
#include "platform/dos_files.h"
#include "platform/syscalls.h"
#include "runtime/options.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::run_command;
using testing_support::TempDir;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

Files files_of(const std::string& dir) {
    Files files;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().filename()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void make_list(const TempDir& dir, std::size_t records, std::uint64_t seed = 5) {
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(records, seed),
                                   mklist::system_records(), {}, error))
        << error;
}

std::string kavlist(const TempDir& dir, const std::string& args) {
    return std::string(KAVLIST_COMMAND) + " -C '" + dir.path() + "' " + args;
}

// Both exports of the list, as kav2csv writes them (exit code and lines).
std::string exports(const TempDir& dir) {
    std::string all;
    for (const char* which : {"fax", "mail"}) {
        const auto r = run_command(std::string(KAV2CSV_COMMAND) + " " + which + " -q -o - -C '" +
                                   dir.path() + "'");
        all += std::string(which) + " " + std::to_string(r.exit) + "\n" + r.out;
    }
    return all;
}

enum class Damage { missing, truncated, scrambled };

void damage(const TempDir& dir, const std::string& name, Damage how) {
    const std::string path = dir.file(name);
    switch (how) {
        case Damage::missing:
            fs::remove(path);
            break;
        case Damage::truncated:
            fs::resize_file(path, 700);
            break;
        case Damage::scrambled: {
            std::string bytes = dir.read(name);
            std::uint32_t x = 12345;
            for (std::size_t i = 0; i < bytes.size(); i += 3) {
                x = x * 1103515245u + 12345u;
                bytes[i] = static_cast<char>(x >> 24);
            }
            put(path, bytes);
            break;
        }
    }
}

// A missing, a cut short or a scrambled key file (of DBASE or SYSTEM)
// is written anew, byte for byte as a new list has it; check then finds
// nothing and both exports give what they gave before the damage.
TEST(RebuildKeys, DamagedKeyFilesComeBackAsANewListHasThem) {
    struct Case {
        const char* file;
        Damage how;
        std::size_t records;
    };
    const Case cases[] = {
        {"DBASE.K01", Damage::missing, 2000},   {"DBASE.K04", Damage::truncated, 2000},
        {"DBASE.K08", Damage::scrambled, 2000}, {"SYSTEM.K01", Damage::scrambled, 2000},
        {"DBASE.K02", Damage::missing, 0},  // a list without records: empty keys
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(static_cast<int>(c.how)) + " of " +
                     std::to_string(c.records));
        TempDir dir;
        make_list(dir, c.records);
        const Files made = files_of(dir.path());
        const std::string exported = exports(dir);
        damage(dir, c.file, c.how);
        ASSERT_FALSE(files_of(dir.path()) == made);

        const auto r = run_command(kavlist(dir, "rebuild-keys"));
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(dir.file(c.file) + ": "), std::string::npos) << r.out;
        EXPECT_TRUE(files_of(dir.path()) == made) << "not the bytes a new list has";
        EXPECT_EQ(exports(dir), exported);
        const auto check = run_command(kavlist(dir, "check"));
        EXPECT_EQ(check.exit, 0) << check.out << check.err;
    }
}

// An options file with a collating sequence of its own shapes every
// string key's values as the programs build them: keys written without it
// do not agree with the records until rebuild-keys writes them with it.
TEST(RebuildKeys, KeysFollowTheListsOptionsFile) {
    TempDir dir;
    make_list(dir, 400);
    const Files made = files_of(dir.path());
    const runtime::OptionsTable defaults;
    std::string options = {'\x86', '\xA7', 0, 0};
    options.append(reinterpret_cast<const char*>(defaults.bytes().data()), defaults.bytes().size());
    for (int b = 0; b < 256; ++b) options[4 + b] = static_cast<char>(255 - b);
    put(dir.file("OPTIONS.CTL"), options);
    ASSERT_EQ(run_command(kavlist(dir, "check")).exit, 3);

    const auto r = run_command(kavlist(dir, "rebuild-keys"));
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto check = run_command(kavlist(dir, "check"));
    EXPECT_EQ(check.exit, 0) << check.out;
    EXPECT_NE(dir.read("DBASE.K01"), made.at("DBASE.K01"));
}

// --key N writes that key file of DBASE and leaves every other file alone,
// however damaged.
TEST(RebuildKeys, OneKeyAlone) {
    TempDir dir;
    make_list(dir, 500);
    const Files made = files_of(dir.path());
    damage(dir, "DBASE.K03", Damage::scrambled);
    damage(dir, "DBASE.K05", Damage::truncated);
    const std::string k05 = dir.read("DBASE.K05");
    const auto r = run_command(kavlist(dir, "rebuild-keys --key 3"));
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto records = mklist::synthetic_list(500, 5);
    std::size_t live = 0;
    for (std::size_t i = 0; i < records.size(); ++i) live += records.deleted(i) ? 0 : 1;
    ASSERT_LT(live, 500u) << "some records are deleted, and have no entries";
    EXPECT_EQ(r.out, dir.file("DBASE.K03") + ": " + std::to_string(live) + " entries\n");
    Files now = files_of(dir.path());
    EXPECT_EQ(now["DBASE.K03"], made.at("DBASE.K03"));
    EXPECT_EQ(now["DBASE.K05"], k05);
    now["DBASE.K05"] = made.at("DBASE.K05");
    EXPECT_TRUE(now == made);
}

// A key file whose name has other letter case is the one the programs open,
// so it is the one replaced; no second file appears beside it.
TEST(RebuildKeys, AKeyFileOfOtherLetterCaseIsReplacedInPlace) {
    TempDir dir;
    make_list(dir, 300);
    const std::string k02 = dir.read("DBASE.K02");
    fs::rename(dir.file("DBASE.K02"), dir.file("dbase.k02"));
    damage(dir, "dbase.k02", Damage::scrambled);
    const auto r = run_command(kavlist(dir, "rebuild-keys --key 2"));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(dir.read("dbase.k02"), k02);
    EXPECT_FALSE(dir.exists("DBASE.K02"));
}

// A key file that is a symbolic link is written through: the file it
// names gets the new bytes and the link stays.
TEST(RebuildKeys, AKeyFileThatIsALinkIsWrittenThrough) {
    TempDir dir;
    make_list(dir, 300);
    const std::string k03 = dir.read("DBASE.K03");
    fs::create_directories(dir.file("keys"));
    fs::rename(dir.file("DBASE.K03"), dir.file("keys/K03"));
    fs::create_symlink("keys/K03", dir.file("DBASE.K03"));
    damage(dir, "keys/K03", Damage::scrambled);
    const auto r = run_command(kavlist(dir, "rebuild-keys --key 3"));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("DBASE.K03")));
    EXPECT_EQ(dir.read("keys/K03"), k03);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("keys")), {}), 1);
}

TEST(RebuildKeys, BadOptionsAreUsageErrors) {
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--key 0", "--key: '0' is not a key of DBASE (1 to 8)"},
        {"--key 9", "--key: '9' is not a key of DBASE (1 to 8)"},
        {"--key x", "--key: 'x' is not a key of DBASE (1 to 8)"},
        {"--key", "--key"},
        {"--keys 1", "--keys"},
        {"DBASE", "unexpected argument 'DBASE'"},
    };
    TempDir dir;
    make_list(dir, 10);
    const Files made = files_of(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = run_command(kavlist(dir, std::string("rebuild-keys ") + c.args));
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'kavlist rebuild-keys --help'"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(files_of(dir.path()) == made);
    const auto help = run_command(kavlist(dir, "rebuild-keys --help"));
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("usage: kavlist [-C DIR] rebuild-keys [--key N]"), std::string::npos);
}

// A data or memo file that is damaged is refused before anything is
// written; so is a list that is not there.
TEST(RebuildKeys, ADamagedDataOrMemoFileIsRefused) {
    const auto cut_records = [](const TempDir& d) {
        fs::resize_file(d.file("DBASE.DAT"), fs::file_size(d.file("DBASE.DAT")) - 100);
    };
    const auto bad_signature = [](const TempDir& d) {
        std::string b = d.read("SYSTEM.DAT");
        b[0] = 'X';
        put(d.file("SYSTEM.DAT"), b);
    };
    const auto memo_outside = [](const TempDir& d) {
        // The memo file ends within the chain of the last record with a memo.
        fs::resize_file(d.file("DBASE.MEM"), fs::file_size(d.file("DBASE.MEM")) - 300);
    };
    const auto no_memo = [](const TempDir& d) { fs::remove(d.file("DBASE.MEM")); };
    const auto no_list = [](const TempDir& d) { fs::remove(d.file("DBASE.DAT")); };
    struct Case {
        const char* name;
        void (*spoil)(const TempDir&);
        const char* says;
    };
    const Case cases[] = {
        {"records cut off", cut_records, "DBASE.DAT: "},
        {"bad signature", bad_signature, "SYSTEM.DAT: "},
        {"memo chain outside", memo_outside, "DBASE.MEM: record "},
        {"memo missing", no_memo, "DBASE.MEM"},
        {"data file missing", no_list, "DBASE.DAT: not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_list(dir, 300);
        damage(dir, "DBASE.K01", Damage::scrambled);
        c.spoil(dir);
        const Files before = files_of(dir.path());
        const auto r = run_command(kavlist(dir, "rebuild-keys"));
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err.rfind("kavlist: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(files_of(dir.path()) == before);
    }
}

// Another program holding the list (here the test itself, through the
// same DOS sharing the exports use) keeps rebuild-keys out.
TEST(RebuildKeys, AListInUseIsRefused) {
    TempDir dir;
    make_list(dir, 50);
    damage(dir, "DBASE.K01", Damage::truncated);
    const Files before = files_of(dir.path());
    for (const char* held : {"DBASE.DAT", "SYSTEM.DAT"}) {
        SCOPED_TRACE(held);
        platform::DosFiles dos(platform::Settings::defaults(dir.path()));
        platform::Handle h = 0;
        ASSERT_EQ(dos.open(held, platform::access_read | platform::share_deny_write, h), 0);
        const auto r = run_command(kavlist(dir, "rebuild-keys"));
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err,
                  "kavlist: " + dir.file(held) + ": the list is in use by another program\n");
        EXPECT_TRUE(files_of(dir.path()) == before);
        dos.close(h);
    }
    EXPECT_EQ(run_command(kavlist(dir, "rebuild-keys")).exit, 0);
}

// A failure anywhere while the new key files are written (a full disk on
// any write, a failed flush, close, read back or rename) leaves the old key
// files byte for byte and no file of the new ones.
TEST(RebuildKeys, AFailureLeavesTheOldKeyFiles) {
    TempDir dir;
    make_list(dir, 3000);
    damage(dir, "DBASE.K06", Damage::scrambled);
    const Files before = files_of(dir.path());
    const kavlist::Context ctx{"kavlist", dir.path()};
    const auto quietly = [&](std::shared_ptr<const platform::SysCalls> calls, std::string& err) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = kavlist::rebuild_keys(ctx, {}, std::move(calls));
        testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return code;
    };

    // How many calls of each kind a whole rebuild makes, on a copy.
    auto counts = std::make_shared<platform::SysCallCounts>();
    {
        TempDir probe;
        for (const auto& [name, bytes] : before) put(probe.file(name), bytes);
        const kavlist::Context probe_ctx{"kavlist", probe.path()};
        testing::internal::CaptureStdout();
        ASSERT_EQ(kavlist::rebuild_keys(
                      probe_ctx, {}, platform::with_faults(platform::real_syscalls(), {}, counts)),
                  0);
        testing::internal::GetCapturedStdout();
    }
    using platform::SysCallKind;
    const int writes = counts->count(SysCallKind::write);
    const int fsyncs = counts->count(SysCallKind::fsync);
    ASSERT_GT(writes, 9);
    ASSERT_EQ(fsyncs, 10) << "nine key files and the directory";
    ASSERT_EQ(counts->count(SysCallKind::rename), 9);
    struct Case {
        platform::Fault fault;
        const char* says;
    };
    const Case cases[] = {
        {{SysCallKind::write, 1, ENOSPC}, "No space left on device"},
        {{SysCallKind::write, writes / 2, ENOSPC}, "No space left on device"},
        {{SysCallKind::write, writes, ENOSPC}, "No space left on device"},
        {{SysCallKind::write, writes / 3, EIO, 0}, "Input/output error"},
        {{SysCallKind::fsync, fsyncs - 1, EIO}, "Input/output error"},
        {{SysCallKind::close, 4, EIO}, "Input/output error"},
        {{SysCallKind::pread, 1, EIO}, "Input/output error"},
        {{SysCallKind::rename, 1, EXDEV}, "Invalid cross-device link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.fault.call)) + " #" +
                     std::to_string(c.fault.nth));
        std::string err;
        EXPECT_EQ(quietly(platform::with_faults(platform::real_syscalls(), {c.fault}), err), 2);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_TRUE(files_of(dir.path()) == before)
            << "the old key files changed or a file was left: " << files_of(dir.path()).size();
    }
}

// A real full disk: a list on a 2 MiB file system of its own (in a mount
// namespace of the test's own), with no room for a second set of keys.
TEST(RebuildKeys, AFullDiskLeavesTheOldKeyFiles) {
    TempDir work;
    fs::create_directories(work.file("disk"));
    const std::string disk = work.file("disk"), list = disk + "/list";
    // The disk is filled up to 64 KiB, far less than the new key files need.
    const std::string script =
        "mount -t tmpfs -o size=2m tmpfs " + disk + " || exit 99; " + MKLIST_COMMAND + " " + list +
        " --synthetic 2000 >/dev/null || exit 98; truncate -s 5000 " + list +
        "/DBASE.K01 && { cat /dev/zero >" + disk + "/filler 2>/dev/null; truncate -s -64K " + disk +
        "/filler; } && cp -a " + list + " " + work.file("before") + " || exit 97; " +
        KAVLIST_COMMAND + " -C " + list + " rebuild-keys >/dev/null 2>" + work.file("err") +
        "; echo $? >" + work.file("status") + "; cp -a " + list + " " + work.file("after") +
        " || exit 97";
    const int status =
        std::system(("unshare -m sh -c '" + script + "' 2>" + work.file("why")).c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ASSERT_NE(code, 98) << "the list could not be made: " << work.read("why");
    ASSERT_NE(code, 97) << "the list could not be copied: " << work.read("why");
    if (code != 0)
        GTEST_SKIP() << "no file system of our own can be mounted here: " << work.read("why");
    EXPECT_EQ(work.read("status"), "2\n");
    EXPECT_NE(work.read("err").find("No space left on device"), std::string::npos)
        << work.read("err");
    EXPECT_TRUE(files_of(work.file("after")) == files_of(work.file("before")));
}

// SIGINT, SIGTERM and SIGHUP in the middle of a rebuild end it with
// 128 + the signal; the old key files stay and no temporary file does.
TEST(RebuildKeys, ASignalLeavesTheOldKeyFiles) {
    TempDir dir;
    make_list(dir, 300000);
    damage(dir, "DBASE.K02", Damage::truncated);
    const Files before = files_of(dir.path());
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        std::vector<std::string> args = {KAVLIST_COMMAND, "-C", dir.path(), "rebuild-keys"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Once its new key files are begun: they are there under temporary names.
        const auto begun = [&] {
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().filename().string().front() == '.') return true;
            return false;
        };
        for (int i = 0; i < 5000 && !begun(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_TRUE(files_of(dir.path()) == before);
    }
}

}  // namespace
