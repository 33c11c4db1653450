// The one table of system calls the platform layer makes. Tests replace it
// to fail the N-th call of a kind with a chosen errno.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <cerrno>
#include <memory>
#include <string>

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
};

// The real calls.
std::shared_ptr<const SysCalls> real_syscalls();

}  // namespace platform
