// The file system in memory answers as the host's does: one script of
// calls runs on a real directory and on the memory, and every step must
// give the same result, errno and bytes. The file services over it keep
// the sharing rules.
#include "platform/memory_files.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform_fixture.h"

namespace {

using namespace platform;
using platform_testing::bytes;
using platform_testing::TempDir;

// One file system under test: its table, the directory the script works
// in, and the descriptors the script has open by name.
struct Env {
    // Held by reference, so the table has to outlive the Env; the script test keeps the memory's
    // table in memory_calls until its last use.
    const SysCalls& sys;
    // Without a trailing slash, since path() puts one between root and name. The two roots differ
    // in length, so a step's answer must not contain a full path.
    std::string root;
    // Descriptor numbers may differ between the two file systems, so steps refer to a descriptor
    // by a script name and the number stays out of the answers.
    std::map<std::string, int> fds;

    std::string path(const std::string& name) const { return root + "/" + name; }
    // at() throws for a name that is not open, so a step that follows a failed open ends the test
    // with an exception instead of calling on a made-up descriptor.
    int fd(const std::string& name) const { return fds.at(name); }
};

// Turns a return code into text that can be compared: a negative one becomes "-1 " and the message
// of errno, others the number itself. It has to take the code straight from the call, because
// another call in between could change errno.
std::string result(long rc) {
    return rc < 0 ? "-1 " + std::string(std::strerror(errno)) : std::to_string(rc);
}

// Success answers "open" instead of the number, which need not agree between host and memory. A
// name used again is pointed at the new descriptor and the former one is lost to the cleanup, so
// the script gives its repeated name "x" only to opens that should fail.
std::string open_as(Env& e, const std::string& as, const std::string& name, int flags) {
    errno = 0;
    const int fd = e.sys.open(e.path(name).c_str(), flags, 0644);
    if (fd >= 0) e.fds[as] = fd;
    return fd < 0 ? result(fd) : "open";
}

// Reads with pread, which leaves the descriptor's offset alone, so a check in the middle of the
// script does not disturb later reads and writes. The brackets make an empty read visible as "[]",
// and zero bytes stay in the string because its size comes from n. At most 64 bytes are read; the
// longest file in the script has 19.
std::string read_all(Env& e, const std::string& as, off_t at) {
    std::string buf(64, '\0');
    const ssize_t n = e.sys.pread(e.fd(as), buf.data(), buf.size(), at);
    if (n < 0) return result(n);
    buf.resize(static_cast<std::size_t>(n));
    return "[" + buf + "]";
}

// Writes at the descriptor's own offset and moves it, unlike read_all(). The steps below count on
// where the last write or seek left it.
std::string write_str(Env& e, const std::string& as, std::string_view s) {
    return result(e.sys.write(e.fd(as), s.data(), s.size()));
}

// Looks the file up by name, where fstat_of() goes through an open descriptor. Steps use the two
// together to tell a name that is gone from a file that still lives.
std::string stat_of(Env& e, const std::string& name) {
    struct stat st {};
    if (e.sys.stat(e.path(name).c_str(), &st) != 0) return result(-1);
    // A directory's size is the host's own business.
    if (S_ISDIR(st.st_mode)) return "dir";
    return "file size " + std::to_string(st.st_size);
}

// The link count is what shows that an open file has lost its name: 1 while it has one, 0 after an
// unlink or after another file was renamed over it.
std::string fstat_of(Env& e, const std::string& as) {
    struct stat st {};
    if (e.sys.fstat(e.fd(as), &st) != 0) return result(-1);
    return "size " + std::to_string(st.st_size) + " links " + std::to_string(st.st_nlink);
}

// The name is forgotten even if close fails, so the cleanup after the script does not close the
// same number a second time.
std::string close_as(Env& e, const std::string& as) {
    const int rc = e.sys.close(e.fd(as));
    e.fds.erase(as);
    return result(rc);
}

// Sets or asks for a lock of an open file description. A length of 0 reaches from start to the end
// of the file, however far it grows.
std::string lock(Env& e, const std::string& as, int cmd, short type, off_t start, off_t len) {
    // The braces zero l_pid too, which the F_OFD commands require; a leftover value there would be
    // refused with EINVAL.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    const int rc = e.sys.fcntl_lock(e.fd(as), cmd, &fl);
    if (rc != 0) return result(rc);
    // F_OFD_GETLK does not take a lock but writes its answer into fl: l_type becomes F_UNLCK if
    // the lock could be had, otherwise fl describes a lock in the way. The text gives kind,
    // start+length and pid, where the host reports pid -1 for a lock owned by a description
    // instead of a process.
    if (cmd != F_OFD_GETLK) return "0";
    if (fl.l_type == F_UNLCK) return "free";
    return std::string(fl.l_type == F_WRLCK ? "write" : "read") + " " + std::to_string(fl.l_start) +
           "+" + std::to_string(fl.l_len) + " pid " + std::to_string(fl.l_pid);
}

std::string listing(Env& e, const std::string& name) {
    DIR* d = e.sys.opendir(e.path(name).c_str());
    if (!d) return result(-1);
    // readdir promises no order, so the names are sorted by the set before they are compared. The
    // entries "." and ".." are kept and must turn up in both listings.
    std::set<std::string> names;
    while (struct dirent* ent = e.sys.readdir(d)) names.insert(ent->d_name);
    e.sys.closedir(d);
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
}

// One entry of the script: a label for the failure message, and a call or group of calls whose
// answer is a single string. It gets the Env as a parameter, so the same step can run on both file
// systems.
struct Step {
    const char* what;
    std::function<std::string(Env&)> run;
};

// The parts of a step's answer, in the order written (a braced list is
// evaluated left to right, where the operands of + are not).
std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    // The separator depends on what is already written, so an empty part after the first still
    // adds its space and remains noticeable in the comparison.
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

// Without LOCK_NB in op the host waits for a conflicting lock, and in a single thread that would
// hang the test, so steps leave it out only where no other description stands in the way.
std::string flock_as(Env& e, const std::string& as, int op) {
    return result(e.sys.flock(e.fd(as), op));
}

std::string rename_as(Env& e, const std::string& from, const std::string& to) {
    return result(e.sys.rename(e.path(from).c_str(), e.path(to).c_str()));
}

// The steps form one sequence: each relies on files, offsets and locks left by those before it, so
// inserting or moving one changes what later ones test. The steps themselves hold no state; that
// is all in Env, which lets one static list serve both runs.
const std::vector<Step>& script() {
    static const std::vector<Step> steps = {
        // create, write, read back
        {"create", [](Env& e) { return open_as(e, "a", "a", O_RDWR | O_CREAT | O_EXCL); }},
        {"create again, exclusive",
         [](Env& e) { return open_as(e, "x", "a", O_RDWR | O_CREAT | O_EXCL); }},
        {"write", [](Env& e) { return write_str(e, "a", "hello world"); }},
        {"read back", [](Env& e) { return read_all(e, "a", 0); }},
        {"read from the middle", [](Env& e) { return read_all(e, "a", 6); }},
        {"read past the end", [](Env& e) { return read_all(e, "a", 99); }},
        {"read at a negative offset", [](Env& e) { return read_all(e, "a", -1); }},
        {"seek from the end", [](Env& e) { return result(e.sys.lseek(e.fd("a"), -5, SEEK_END)); }},
        {"seek before the start",
         [](Env& e) { return result(e.sys.lseek(e.fd("a"), -100, SEEK_CUR)); }},
        {"read where the seek left",
         [](Env& e) {
             // The seek to 5 before the end of 11 bytes left offset 6, and the refused seek after
             // it must not have moved it, so this read gives "5 world" and ends at 11.
             char buf[16] = {};
             const ssize_t n = e.sys.read(e.fd("a"), buf, sizeof buf);
             return join({result(n), std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0)});
         }},
        {"write past the end leaves zeros",
         [](Env& e) {
             // The file has 11 bytes, so writing at 14 leaves a gap at 11 to 13. Reading from 9
             // gives "ld", three zero bytes and "!", and the offset of "a" is now 15.
             e.sys.lseek(e.fd("a"), 14, SEEK_SET);
             return join({write_str(e, "a", "!"), read_all(e, "a", 9)});
         }},
        // truncate
        {"truncate shorter",
         [](Env& e) {
             // Cutting the file to 5 bytes leaves the offset of "a" at 15, beyond the end; the
             // append step further down depends on that.
             return join({result(e.sys.ftruncate(e.fd("a"), 5)), fstat_of(e, "a")});
         }},
        {"truncate longer",
         [](Env& e) {
             // Growing from 5 to 7 must give "hello" and two zero bytes. The old bytes " w" would
             // come back here if the shortening had only changed the size.
             return join({result(e.sys.ftruncate(e.fd("a"), 7)), read_all(e, "a", 0)});
         }},
        {"truncate to a negative length",
         [](Env& e) { return result(e.sys.ftruncate(e.fd("a"), -1)); }},
        {"open read-only, truncate",
         [](Env& e) {
             // The descriptor "ro" stays open through the renames and the unlink below, as a
             // second view of the file that does not depend on its name.
             return join({open_as(e, "ro", "a", O_RDONLY), result(e.sys.ftruncate(e.fd("ro"), 0))});
         }},
        {"write on a read-only descriptor", [](Env& e) { return write_str(e, "ro", "x"); }},
        {"open with O_TRUNC",
         [](Env& e) {
             // O_TRUNC empties the file at once for descriptors opened earlier as well, so the
             // size is asked through "ro" and not through the new one.
             return join({open_as(e, "t", "a", O_WRONLY | O_TRUNC), fstat_of(e, "ro")});
         }},
        {"read on a write-only descriptor", [](Env& e) { return read_all(e, "t", 0); }},
        {"append goes to the end",
         [](Env& e) {
             // The offset of "a" is still 15 although the file is empty, so "abc" lands at 15 to
             // 17 behind 15 zero bytes. The seek of "app" to 0 succeeds but does not matter to its
             // write: O_APPEND puts "Z" at 18, and "ro" reads 19 bytes.
             return join({open_as(e, "app", "a", O_WRONLY | O_APPEND), write_str(e, "a", "abc"),
                          result(e.sys.lseek(e.fd("app"), 0, SEEK_SET)), write_str(e, "app", "Z"),
                          read_all(e, "ro", 0)});
         }},
        {"a duplicate shares the offset",
         [](Env& e) {
             // dup gives a second number for the same open file description. Seeking "dup" to 1
             // must therefore move "a" to 1; a separate open of the file would have an offset of
             // its own.
             e.fds["dup"] = e.sys.dup(e.fd("a"));
             return join({result(e.sys.lseek(e.fd("dup"), 1, SEEK_SET)),
                          result(e.sys.lseek(e.fd("a"), 0, SEEK_CUR))});
         }},
        // rename
        {"rename",
         [](Env& e) {
             // The old name is gone and the new one has the 19 bytes, while "ro", opened under the
             // old name, still reads them: a descriptor follows the file, not the path.
             return join(
                 {rename_as(e, "a", "b"), stat_of(e, "a"), stat_of(e, "b"), read_all(e, "ro", 0)});
         }},
        {"rename over a file replaces it",
         [](Env& e) {
             // Two files are in play after the rename. The name "c" now leads to the 19 bytes that
             // were "b", while descriptor "c" keeps the replaced file, with size 5, no links and
             // "old c" still readable.
             return join({open_as(e, "c", "c", O_RDWR | O_CREAT), write_str(e, "c", "old c"),
                          rename_as(e, "b", "c"), stat_of(e, "c"), fstat_of(e, "c"),
                          read_all(e, "c", 0)});
         }},
        {"rename a missing file", [](Env& e) { return rename_as(e, "nope", "z"); }},
        {"rename a file over a directory", [](Env& e) { return rename_as(e, "c", "d"); }},
        {"rename a directory over a file", [](Env& e) { return rename_as(e, "d", "c"); }},
        {"rename a directory into itself", [](Env& e) { return rename_as(e, "d", "d/e"); }},
        // unlink
        {"unlink an open file",
         [](Env& e) {
             // With its only name removed the file lives on through its open descriptors, so "ro"
             // reports 0 links and reads the same bytes. Its space may be given back only when the
             // last of them closes, which the test checks after the script.
             return join({result(e.sys.unlink(e.path("c").c_str())), stat_of(e, "c"),
                          fstat_of(e, "ro"), read_all(e, "ro", 0)});
         }},
        {"unlink it again", [](Env& e) { return result(e.sys.unlink(e.path("c").c_str())); }},
        {"unlink a directory", [](Env& e) { return result(e.sys.unlink(e.path("d").c_str())); }},
        {"open a directory for writing", [](Env& e) { return open_as(e, "x", "d", O_RDWR); }},
        {"paths through a missing directory and through a file",
         [](Env& e) {
             // A missing directory and a file used as a directory are different errors, ENOENT and
             // ENOTDIR. A trailing slash asks for a directory too, so "f/" fails, while "d/../f"
             // is found because "d" exists.
             return join({open_as(e, "f", "f", O_RDWR | O_CREAT),
                          open_as(e, "x", "missing/x", O_RDWR | O_CREAT),
                          open_as(e, "x", "f/x", O_RDONLY), stat_of(e, "f/"), stat_of(e, "d/../f"),
                          stat_of(e, ".")});
         }},
        {"a name too long",
         [](Env& e) { return open_as(e, "x", std::string(300, 'n'), O_RDWR | O_CREAT); }},
        {"list the directory",
         [](Env& e) {
             // Besides the names, this compares the errors of opendir on a file and on a missing
             // name. The failed creations above must have left nothing behind.
             return join({listing(e, "."), listing(e, "f"), listing(e, "no")});
         }},
        // sharing: record locks of open file descriptions
        {"a write lock",
         [](Env& e) {
             // "f" is opened twice because these locks belong to the open file description: "l1"
             // and "l2" can conflict within one process, which two duplicates of one descriptor
             // could not. The locked byte 100 lies beyond the end of the empty file, which is
             // allowed.
             return join({open_as(e, "l1", "f", O_RDWR), open_as(e, "l2", "f", O_RDWR),
                          lock(e, "l1", F_OFD_SETLK, F_WRLCK, 100, 1)});
         }},
        {"another description sees it",
         [](Env& e) { return lock(e, "l2", F_OFD_GETLK, F_RDLCK, 0, 0); }},
        {"and cannot take it", [](Env& e) { return lock(e, "l2", F_OFD_SETLK, F_RDLCK, 100, 1); }},
        {"but takes the byte beside it",
         [](Env& e) { return lock(e, "l2", F_OFD_SETLK, F_RDLCK, 101, 1); }},
        {"read locks share",
         [](Env& e) {
             // Both descriptions now hold read locks on byte 101, "l1" on 101 to 105 and "l2" on
             // 101 alone. The query for another read lock answers "free".
             return join({lock(e, "l1", F_OFD_SETLK, F_RDLCK, 101, 5),
                          lock(e, "l2", F_OFD_GETLK, F_RDLCK, 101, 1)});
         }},
        {"a read lock needs read access",
         [](Env& e) {
             // A read lock needs a descriptor open for reading and a write lock one open for
             // writing; the write-only "wo" is refused although nobody holds byte 200.
             return join(
                 {open_as(e, "wo", "f", O_WRONLY), lock(e, "wo", F_OFD_SETLK, F_RDLCK, 200, 1)});
         }},
        {"a duplicate holds the same locks",
         [](Env& e) {
             // The duplicate can set the write lock on 100 again because its description already
             // owns it. Closing the duplicate must not release it, since "l1" is still open; locks
             // owned by the process would be dropped by any close of the file.
             e.fds["l1dup"] = e.sys.dup(e.fd("l1"));
             return join({lock(e, "l1dup", F_OFD_SETLK, F_WRLCK, 100, 1), close_as(e, "l1dup"),
                          lock(e, "l2", F_OFD_GETLK, F_WRLCK, 100, 1)});
         }},
        {"unlocking part of a lock",
         [](Env& e) {
             // Taking 103 out of the read lock 101 to 105 splits it in two, 101 to 102 and 104 to
             // 105. The query from 102 must report the lock with its own start and length, not the
             // part that overlaps.
             return join({lock(e, "l1", F_OFD_SETLK, F_UNLCK, 103, 1),
                          lock(e, "l2", F_OFD_GETLK, F_WRLCK, 102, 10)});
         }},
        {"the last close lets go",
         [](Env& e) {
             // No descriptor is left for the description of "l1", so its locks go. The query
             // covers the whole file and still answers "free", as the read lock "l2" has on 101 is
             // its own and does not stand in its way.
             return join({close_as(e, "l1"), lock(e, "l2", F_OFD_GETLK, F_WRLCK, 0, 0)});
         }},
        // sharing: flock
        {"flock",
         [](Env& e) {
             // The exclusive lock of "g1" keeps "g2" out until "g1" turns it into a shared one.
             // Then both share, and "g2" can become exclusive only after "g1" is closed. The calls
             // that might conflict carry LOCK_NB and fail at once instead of waiting.
             return join({open_as(e, "g1", "f", O_RDONLY), open_as(e, "g2", "f", O_RDONLY),
                          flock_as(e, "g1", LOCK_EX), flock_as(e, "g2", LOCK_SH | LOCK_NB),
                          flock_as(e, "g1", LOCK_SH), flock_as(e, "g2", LOCK_SH | LOCK_NB),
                          flock_as(e, "g2", LOCK_EX | LOCK_NB), close_as(e, "g1"),
                          flock_as(e, "g2", LOCK_EX | LOCK_NB)});
         }},
        // files made whole under a temporary name
        {"a temporary file beside the target",
         [](Env& e) {
             // mkstemp writes the chosen name over the X characters, so the template has to be a
             // string of the step's own that can be changed.
             std::string name = e.path("out.csv.XXXXXX");
             const int fd = e.sys.mkstemp(name.data());
             if (fd >= 0) e.fds["tmp"] = fd;
             // Counted from the end because the roots differ in length: "out.csv.XXXXXX" has 14
             // characters, and the first 8, "out.csv.", must be left as they were.
             const std::string base = name.substr(name.size() - 14, 8);
             struct stat st {};
             e.sys.fstat(fd, &st);
             // The chosen letters are random and cannot be compared, so the answer only says
             // whether they replaced the X characters. Mode and access are read before fchmod and
             // appear in decimal, 384 for 0600. Writing, setting the mode and renaming follow in
             // that order, so the target name appears with its content complete.
             return join({fd >= 0 ? "made" : result(fd), base,
                          name.compare(name.size() - 6, 6, "XXXXXX") != 0 ? "named" : "X left",
                          std::to_string(st.st_mode & 0777),
                          std::to_string(e.sys.status_flags(fd) & O_ACCMODE),
                          write_str(e, "tmp", "a,b\r\n"), result(e.sys.fchmod(e.fd("tmp"), 0640)),
                          result(e.sys.rename(name.c_str(), e.path("out.csv").c_str())),
                          stat_of(e, "out.csv"), listing(e, ".")});
         }},
        {"a template without its X",
         [](Env& e) {
             // Five X characters instead of the six mkstemp needs.
             std::string name = e.path("out.csv.XXXXX");
             return result(e.sys.mkstemp(name.data()));
         }},
        {"status flags and links",
         [](Env& e) {
             char buf[64];
             // The mask leaves out flags a host may add to the answer by itself. O_CLOEXEC belongs
             // to the descriptor and not to the status flags, so it is passed to open but not
             // looked for. The two readlink calls tell a file that is no link from a missing one.
             return join({open_as(e, "ap", "out.csv", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC),
                          std::to_string(e.sys.status_flags(e.fd("ap")) &
                                         (O_ACCMODE | O_APPEND | O_NONBLOCK)),
                          result(e.sys.status_flags(-5)),
                          result(e.sys.readlink(e.path("out.csv").c_str(), buf, sizeof buf)),
                          result(e.sys.readlink(e.path("gone").c_str(), buf, sizeof buf))});
         }},
        {"a closed descriptor is gone",
         [](Env& e) {
             // The number is copied first, because close_as() removes the name. Nothing is opened
             // between the closes, so the number cannot have been given out again and the second
             // close must fail.
             const int fd = e.fd("g2");
             struct stat st {};
             return join(
                 {close_as(e, "g2"), result(e.sys.fstat(fd, &st)), result(e.sys.close(fd))});
         }},
    };
    return steps;
}

// Each step runs on the host first, and its answer there is the expected one; the script contains
// no expected values of its own. Both sides start with an empty directory that has one
// subdirectory "d".
TEST(MemoryFileSystem, AnswersAScriptOfCallsAsTheHostDoes) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("d"));
    MemoryFileSystem memory;
    ASSERT_TRUE(memory.make_directories("/work/d"));
    auto memory_calls = memory.calls();
    Env real{*real_syscalls(), dir.path(), {}};
    Env mem{*memory_calls, "/work", {}};
    for (const Step& step : script()) {
        const std::string want = step.run(real);
        EXPECT_EQ(step.run(mem), want) << step.what;
    }
    // Closes what the script left open. The count of 0 then holds only if the memory let go of
    // each descriptor, including those the script closed itself.
    for (Env* e : {&real, &mem})
        for (auto& [name, fd] : e->fds) e->sys.close(fd);
    EXPECT_EQ(memory.open_descriptors(), 0u);
    // The unlinked file's bytes went with its last descriptor; what is left is the renamed output.
    EXPECT_EQ(memory.read_file("/work/out.csv"), "a,b\r\n");
    // "f" is still there but empty, so the 5 bytes of out.csv are all that may be counted; the 19
    // of the unlinked file would show here if they were kept.
    EXPECT_EQ(memory.used(), 5u);
}

// The capacity is 10 bytes for the whole file system. After 7 bytes a write of 6 has room for 3
// and reports 3, so a caller must go on with the rest, and only the next write, with no room at
// all, fails with ENOSPC.
TEST(MemoryFileSystem, AFullFileSystemGivesAShortWriteThenNoSpace) {
    MemoryFileSystem memory(10);
    auto sys = memory.calls();
    const int fd = sys->open("/f", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys->write(fd, "0123456", 7), 7);
    EXPECT_EQ(sys->write(fd, "789abc", 6), 3);
    errno = 0;
    EXPECT_EQ(sys->write(fd, "d", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Growing a file far past the capacity is refused as too large, and the content stays:
    // shortening to 4 afterwards still finds "0123" and gives 6 bytes back.
    EXPECT_EQ(sys->ftruncate(fd, 1000), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(sys->ftruncate(fd, 4), 0);
    EXPECT_EQ(memory.used(), 4u);
    EXPECT_EQ(sys->close(fd), 0);
    EXPECT_EQ(memory.read_file("/f"), "0123");
}

TEST(MemoryFileSystem, AWaitForALockOnlyThisProcessHoldsIsRefused) {
    // In one thread the wait would never end.
    MemoryFileSystem memory;
    auto sys = memory.calls();
    const int a = sys->open("/f", O_RDWR | O_CREAT, 0644);
    // A second open and not a duplicate, so that "b" has its own description and conflicts with
    // the locks of "a".
    const int b = sys->open("/f", O_RDWR, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_len = 1;
    ASSERT_EQ(sys->fcntl_lock(a, F_OFD_SETLK, &fl), 0);
    // F_OFD_SETLKW would sleep on the host until "a" lets go. Here the call has to come back with
    // EDEADLK, and the same holds for flock without LOCK_NB below.
    EXPECT_EQ(sys->fcntl_lock(b, F_OFD_SETLKW, &fl), -1);
    EXPECT_EQ(errno, EDEADLK);
    ASSERT_EQ(sys->flock(a, LOCK_EX), 0);
    EXPECT_EQ(sys->flock(b, LOCK_SH), -1);
    EXPECT_EQ(errno, EDEADLK);
}

// The file services' sharing rules over the memory, as over the host: the
// outcome of a second open while a first is held, for each pair of codes.
TEST(MemoryFileSystem, TheFileServicesShareAsOverTheHost) {
    TempDir dir;
    MemoryFileSystem memory;
    memory.make_directories("/list");
    dir.write("list.dat", "data");
    memory.write_file("/list/list.dat", "data");
    auto memory_calls = memory.calls();
    // Access and sharing bits are combined into the open code DOS takes. Seven codes against
    // seven, with one program and with two, make 98 pairs.
    const std::uint16_t codes[] = {
        access_read | share_compatibility,      access_read | share_deny_none,
        access_read | share_deny_write,         access_read_write | share_deny_write,
        access_write | share_deny_read,         access_read_write | share_deny_all,
        access_read_write | share_compatibility};
    // Both opens of a pair through one program, then through two.
    auto outcome = [](Settings s, std::shared_ptr<const SysCalls> calls, std::uint16_t first,
                      std::uint16_t second, bool two_programs) {
        // Each DosFiles stands for one program. With two_programs false both opens go through
        // "one", which shows the rules between handles of the same program.
        DosFiles one(s, calls);
        DosFiles other(s, calls);
        DosFiles& two = two_programs ? other : one;
        Handle a = 0, b = 0;
        std::size_t n = 0;
        std::uint8_t buf[4];
        // The order of the parts matters: the extended error belongs to the second open and has to
        // be read before the next call. A handle of 0 means that open failed, so "-" stands in
        // place of a read. A refused open gives for instance "0 5 32 - 0".
        return join({std::to_string(one.open("LIST.DAT", first, a)),
                     std::to_string(two.open("list.dat", second, b)),
                     std::to_string(two.extended_error()),
                     b ? std::to_string(two.read(b, buf, n)) : "-", std::to_string(n)});
    };
    int conflicts = 0;
    for (std::uint16_t first : codes)
        for (std::uint16_t second : codes)
            for (bool two_programs : {false, true}) {
                // The host's answer is computed anew for each pair, with fresh DosFiles, so no
                // handle of an earlier pair can influence it.
                const std::string want = outcome(Settings::defaults(dir.path()), real_syscalls(),
                                                 first, second, two_programs);
                EXPECT_EQ(
                    outcome(Settings::defaults("/list"), memory_calls, first, second, two_programs),
                    want)
                    << first << " then " << second << (two_programs ? " in another program" : "");
                // Counts pairs where the second open failed with 5, access denied, and extended
                // error 32, sharing violation. Without this the comparison would also pass if
                // neither side enforced sharing.
                conflicts += want.find(" 5 32 ") != std::string::npos;
            }
    EXPECT_GT(conflicts, 0);
    // outcome() does not close its handles, so this also checks that a DosFiles going out of scope
    // gives up its descriptors.
    EXPECT_EQ(memory.open_descriptors(), 0u);
}

// Names found without regard to case, created as typed, removed; a file
// that is open elsewhere is not removed.
TEST(MemoryFileSystem, TheFileServicesFindCreateAndRemoveAsOverTheHost) {
    TempDir dir;
    MemoryFileSystem memory;
    memory.make_directories("/list");
    auto memory_calls = memory.calls();
    // One sequence for host and memory, each with its own directory. The braced list runs top to
    // bottom, so n and the buffer are put into text right after the call that filled them, and h
    // is used again only after its file was closed or removed.
    auto run = [](Settings s, std::shared_ptr<const SysCalls> calls) {
        DosFiles dos(s, calls);
        DosFiles other(s, calls);
        Handle h = 0, o = 0;
        std::size_t n = 0;
        FindResult found, none;
        std::uint8_t buf[16] = {};
        return join({
            std::to_string(dos.create("Out.Txt", 0, h)),
            std::to_string(dos.write(h, bytes("line\r\n"), n)),
            std::to_string(n),
            std::to_string(dos.close(h)),
            std::to_string(dos.find_first("OUT.*", 0, found)),
            found.name,
            std::to_string(found.size),
            std::to_string(dos.find_first("*.DAT", 0, none)),
            std::to_string(dos.open("out.txt", access_read | share_deny_none, h)),
            std::to_string(dos.read(h, buf, n)),
            std::string(reinterpret_cast<char*>(buf), n),
            std::to_string(other.open("OUT.TXT", access_read | share_deny_none, o)),
            std::to_string(dos.remove("out.txt")),
            std::to_string(dos.extended_error()),
            std::to_string(dos.close(h)),
            std::to_string(other.close(o)),
            std::to_string(dos.remove("out.txt")),
            std::to_string(dos.open("out.txt", access_read, h)),
            std::to_string(dos.open("NODIR\\out.txt", access_read, h)),
            std::to_string(dos.create("NODIR\\out.txt", 0, h)),
        });
    };
    // Only the two runs are compared, so a wrong answer both give would pass. The check on
    // exists() below is independent of the host: the second remove, after both handles were
    // closed, must really have deleted the file.
    const std::string want = run(Settings::defaults(dir.path()), real_syscalls());
    EXPECT_EQ(run(Settings::defaults("/list"), memory_calls), want);
    EXPECT_FALSE(memory.exists("/list/Out.Txt"));
}

}  // namespace
