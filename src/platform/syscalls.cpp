// The real system calls behind the platform layer, and the wrapper that
// makes chosen calls fail for tests.
#include "platform/syscalls.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>

#include <atomic>
#include <utility>

#include "platform/host_files.h"

namespace platform {

namespace {

// Set once the process ignores SIGPIPE for good: its writes need no mask.
std::atomic<bool> pipe_signal_ignored{false};

// Returns what write returned, with write's own errno, so callers see a closed reader as an
// ordinary EPIPE failure.
ssize_t write_without_sigpipe(int fd, const void* buf, size_t n) {
    if (pipe_signal_ignored.load(std::memory_order_relaxed)) return ::write(fd, buf, n);
    // Block SIGPIPE for the one write, and swallow the signal it raised so
    // that it is not delivered once the mask is lifted.
    sigset_t pipe_only;
    sigset_t old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // A SIGPIPE that was pending before the write belongs to someone else and must stay. Pending
    // signals of this kind do not queue, so taking one afterwards would take that one.
    bool was_pending = false;
    {
        sigset_t pending;
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
    }
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    ssize_t r = ::write(fd, buf, n);
    // The signal calls below may change errno, so it is saved here and put back last.
    int err = errno;
    if (r < 0 && err == EPIPE && !was_pending) {
        // A zero timeout makes sigtimedwait poll instead of sleep, and only an interrupted call is
        // tried again.
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) == -1 && errno == EINTR) {
        }
    }
    // The old mask is restored rather than SIGPIPE unblocked, so a caller that had it blocked
    // keeps it blocked. This has to follow the wait above, or the signal would be delivered.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

std::int64_t clock_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    // Seconds are widened before the multiplication: 1 s and 500000000 ns give 1500000000.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

SysCalls make_real() {
    SysCalls c;
    c.open = [](const char* p, int f, mode_t m) { return ::open(p, f, m); };
    c.close = [](int fd) { return ::close(fd); };
    c.read = [](int fd, void* b, size_t n) { return ::read(fd, b, n); };
    c.write = [](int fd, const void* b, size_t n) { return ::write(fd, b, n); };
    c.pread = [](int fd, void* b, size_t n, off_t o) { return ::pread(fd, b, n, o); };
    c.lseek = [](int fd, off_t o, int w) { return ::lseek(fd, o, w); };
    c.unlink = [](const char* p) { return ::unlink(p); };
    c.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
    c.stat = [](const char* p, struct stat* st) { return ::stat(p, st); };
    c.lstat = [](const char* p, struct stat* st) { return ::lstat(p, st); };
    c.fcntl_lock = [](int fd, int cmd, struct flock* l) { return ::fcntl(fd, cmd, l); };
    c.ftruncate = [](int fd, off_t len) { return ::ftruncate(fd, len); };
    c.fsync = [](int fd) { return ::fsync(fd); };
    c.dup = [](int fd) { return ::dup(fd); };
    c.opendir = [](const char* p) { return ::opendir(p); };
    c.readdir = [](DIR* d) { return ::readdir(d); };
    c.closedir = [](DIR* d) { return ::closedir(d); };
    c.poll = [](struct pollfd* f, nfds_t n, int t) { return ::poll(f, n, t); };
    c.flock = [](int fd, int op) { return ::flock(fd, op); };
    c.chmod = [](const char* p, mode_t m) { return ::chmod(p, m); };
    c.write_nosignal = write_without_sigpipe;
    c.monotonic_ns = [] { return clock_ns(CLOCK_MONOTONIC); };
    c.calendar_ns = [] { return clock_ns(CLOCK_REALTIME); };
    c.mkstemp = [](char* t) { return ::mkstemp(t); };
    c.fchmod = [](int fd, mode_t m) { return ::fchmod(fd, m); };
    c.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    c.readlink = [](const char* p, char* b, size_t n) { return ::readlink(p, b, n); };
    c.current_umask = [] {
        // umask hands back the old mask only in exchange for a new one, so 0 goes in and the old
        // value is put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    };
    c.status_flags = [](int fd) { return ::fcntl(fd, F_GETFL); };
    c.getcwd = [](char* b, size_t n) { return ::getcwd(b, n); };
    c.set_pipe_size = [](int fd, int bytes) {
#ifdef F_SETPIPE_SZ
        // On success Linux returns the capacity it set, so callers must test for -1 and not for 0.
        return ::fcntl(fd, F_SETPIPE_SZ, bytes);
#else
        (void)fd;
        (void)bytes;
        errno = EINVAL;
        return -1;
#endif
    };
    c.start_writeback = [](int fd, off_t offset, off_t bytes) {
        // Only starts the writes; it promises nothing about the data being on disk, which is what
        // fsync is for.
        return ::sync_file_range(fd, offset, bytes, SYNC_FILE_RANGE_WRITE);
    };
    c.map_file = [](int fd, size_t n, off_t o) {
        return ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, o);
    };
    c.unmap_file = [](void* base, size_t n) { return ::munmap(base, n); };
    return c;
}

// Decides, call by call, whether a fault applies.
struct FaultState {
    std::vector<Fault> faults;
    std::shared_ptr<SysCallCounts> counts;

    // The errno to fail this call with, or 0 to let it through.
    int check(SysCallKind kind) {
        // Counts the call even when no fault applies, so the numbers in a fault refer to all calls
        // of that kind made through the table.
        int n = counts->next(kind);
        for (const Fault& f : faults) {
            if (f.call != kind || n < f.nth) continue;
            // With nth 3 and count 2, calls 3 and 4 fail and call 5 passes, as 5 < 3 + 2 is false.
            // When several faults match, the first in the list decides.
            if (f.count == 0 || n < f.nth + f.count) return f.error;
        }
        return 0;
    }
};

template <class R, class... A>
void wrap(std::function<R(A...)>& fn, SysCallKind kind, const std::shared_ptr<FaultState>& state,
          R failed) {
    // The old function is copied before fn is replaced; the new one holds that copy and so does
    // not call itself.
    auto inner = fn;
    fn = [inner, kind, state, failed](A... args) -> R {
        // A failing call never reaches the inner function, so it has no effect on the host.
        if (int err = state->check(kind)) {
            errno = err;
            return failed;
        }
        return inner(args...);
    };
}

// A failed close still releases the descriptor, as Linux's does: the
// real call runs, then the chosen error is reported.
void wrap_close(std::function<int(int)>& fn, const std::shared_ptr<FaultState>& state) {
    auto inner = fn;
    fn = [inner, state](int fd) {
        const int err = state->check(SysCallKind::close);
        const int rc = inner(fd);
        if (err == 0) return rc;
        // Set after the real close, which may change errno itself.
        errno = err;
        return -1;
    };
}

}  // namespace

// The flag is set only once the signal is really ignored. If sigaction fails,
// write_without_sigpipe goes on masking each write.
void ignore_broken_pipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGPIPE, &sa, nullptr) == 0)
        pipe_signal_ignored.store(true, std::memory_order_relaxed);
}

std::shared_ptr<const SysCalls> real_syscalls() {
    // Built on the first call and then shared by all callers; the table is const, so with_faults
    // has to copy it to change it.
    static const std::shared_ptr<const SysCalls> real =
        std::make_shared<const SysCalls>(make_real());
    return real;
}

// The clocks, current_umask and unmap_file are not wrapped: they go straight to the base and are
// not counted. An empty fault list gives a table that only counts.
std::shared_ptr<const SysCalls> with_faults(std::shared_ptr<const SysCalls> base,
                                            std::vector<Fault> faults,
                                            std::shared_ptr<SysCallCounts> counts) {
    auto state = std::make_shared<FaultState>();
    state->faults = std::move(faults);
    // check() uses the counter without testing it, so one is made when the caller gives none.
    state->counts = counts ? std::move(counts) : std::make_shared<SysCallCounts>();
    auto c = std::make_shared<SysCalls>(*base);
    using K = SysCallKind;
    wrap(c->open, K::open, state, -1);
    wrap_close(c->close, state);
    // The failure value must have exactly the function's return type, because R is deduced from
    // both arguments; a plain -1 would not compile here.
    wrap(c->read, K::read, state, ssize_t{-1});
    wrap(c->write, K::write, state, ssize_t{-1});
    wrap(c->pread, K::pread, state, ssize_t{-1});
    wrap(c->lseek, K::lseek, state, off_t{-1});
    wrap(c->unlink, K::unlink, state, -1);
    wrap(c->fstat, K::fstat, state, -1);
    wrap(c->stat, K::stat, state, -1);
    wrap(c->lstat, K::lstat, state, -1);
    wrap(c->fcntl_lock, K::fcntl_lock, state, -1);
    wrap(c->ftruncate, K::ftruncate, state, -1);
    wrap(c->fsync, K::fsync, state, -1);
    wrap(c->dup, K::dup, state, -1);
    wrap(c->opendir, K::opendir, state, static_cast<DIR*>(nullptr));
    // readdir returns null at the end of a directory too, so only errno tells an injected failure
    // from the end.
    wrap(c->readdir, K::readdir, state, static_cast<struct dirent*>(nullptr));
    wrap(c->closedir, K::closedir, state, -1);
    wrap(c->poll, K::poll, state, -1);
    wrap(c->flock, K::flock, state, -1);
    wrap(c->chmod, K::chmod, state, -1);
    wrap(c->write_nosignal, K::write_nosignal, state, ssize_t{-1});
    wrap(c->mkstemp, K::mkstemp, state, -1);
    wrap(c->fchmod, K::fchmod, state, -1);
    wrap(c->rename, K::rename, state, -1);
    wrap(c->readlink, K::readlink, state, ssize_t{-1});
    wrap(c->status_flags, K::status_flags, state, -1);
    wrap(c->set_pipe_size, K::set_pipe_size, state, -1);
    wrap(c->start_writeback, K::start_writeback, state, -1);
    // mmap reports failure with MAP_FAILED, not with null.
    wrap(c->map_file, K::map_file, state, MAP_FAILED);
    wrap(c->getcwd, K::getcwd, state, static_cast<char*>(nullptr));
    return c;
}

}  // namespace platform
