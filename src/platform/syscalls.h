// The one table of system calls the platform layer makes. Tests replace it
// to fail the N-th call of a kind with a chosen errno.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct SysCalls {
    std::function<int(const char* path, int flags, mode_t mode)> open;
    std::function<int(int fd)> close;
    std::function<ssize_t(int fd, void* buf, size_t n)> read;
    std::function<ssize_t(int fd, const void* buf, size_t n)> write;
    std::function<ssize_t(int fd, void* buf, size_t n, off_t off)> pread;
    std::function<off_t(int fd, off_t off, int whence)> lseek;
    std::function<int(const char* path)> unlink;
    std::function<int(int fd, struct stat* st)> fstat;
    std::function<int(const char* path, struct stat* st)> stat;
    std::function<int(const char* path, struct stat* st)> lstat;
    std::function<int(int fd, int cmd, struct flock* lock)> fcntl_lock;
    std::function<int(int fd, off_t len)> ftruncate;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> dup;
    std::function<DIR*(const char* path)> opendir;
    std::function<struct dirent*(DIR* dir)> readdir;
    std::function<int(DIR* dir)> closedir;
    std::function<int(struct pollfd* fds, nfds_t n, int timeout)> poll;
    // Whole-file advisory lock; serialises the sharing check between processes.
    std::function<int(int fd, int operation)> flock;
    std::function<int(const char* path, mode_t mode)> chmod;
    // A write that reports a reader gone away as EPIPE instead of ending the
    // process with SIGPIPE (devices and pipes).
    std::function<ssize_t(int fd, const void* buf, size_t n)> write_nosignal;
    // Nanoseconds of a clock that never goes back.
    std::function<std::int64_t()> monotonic_ns;
    // Nanoseconds of the calendar clock, the one file times are stamped from.
    std::function<std::int64_t()> calendar_ns;
    // Host files made and replaced whole: a new file of a unique name from
    // a template ending in XXXXXX (the name is filled in), its mode, the
    // rename into place, the target of a symbolic link.
    std::function<int(char* name_template)> mkstemp;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(const char* from, const char* to)> rename;
    std::function<ssize_t(const char* path, char* buf, size_t n)> readlink;
    // The file-creation mask, read without changing it.
    std::function<mode_t()> current_umask;
    // The status flags of an open descriptor (F_GETFL).
    std::function<int(int fd)> status_flags;
    // The process's working directory, where a relative host path starts.
    std::function<char*(char* buf, size_t n)> getcwd;
    // Asks for a pipe's capacity in bytes (what the host grants may differ).
    std::function<int(int fd, int bytes)> set_pipe_size;
    // Starts the disk writes of a file's changed pages from `offset` on
    // (`bytes` of them, 0: to the end) and returns without waiting for them.
    std::function<int(int fd, off_t offset, off_t bytes)> start_writeback;
    // A read-only shared mapping of `length` bytes of a file from `offset`
    // (a multiple of the page), MAP_FAILED when it cannot be made; and its
    // removal.
    std::function<void*(int fd, size_t length, off_t offset)> map_file;
    std::function<int(void* base, size_t length)> unmap_file;
};

// The real calls.
std::shared_ptr<const SysCalls> real_syscalls();

// Fault injection: the kinds of call a test can make fail.
enum class SysCallKind {
    open,
    close,
    read,
    write,
    pread,
    lseek,
    unlink,
    fstat,
    stat,
    lstat,
    fcntl_lock,
    ftruncate,
    fsync,
    dup,
    opendir,
    readdir,
    closedir,
    poll,
    flock,
    chmod,
    write_nosignal,
    mkstemp,
    fchmod,
    rename,
    readlink,
    status_flags,
    getcwd,
    set_pipe_size,
    start_writeback,
    map_file
};

// Makes calls `nth` .. `nth + count - 1` of one kind (counted from 1) fail
// with `error`; a count of 0 fails every call from `nth` on.
struct Fault {
    SysCallKind call = SysCallKind::open;
    int nth = 1;
    int error = EIO;
    int count = 1;
};

// Counts of the calls made through a table built by `with_faults`.
class SysCallCounts {
  public:
    int count(SysCallKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    int next(SysCallKind kind) { return ++counts_[static_cast<std::size_t>(kind)]; }

  private:
    int counts_[32] = {};
};

// A table that passes every call to `base` except the ones the faults name.
// `counts`, when given, sees every call made through the new table.
std::shared_ptr<const SysCalls> with_faults(std::shared_ptr<const SysCalls> base,
                                            std::vector<Fault> faults,
                                            std::shared_ptr<SysCallCounts> counts = nullptr);

}  // namespace platform
