// Host files over POSIX, every call through the system-call table so that
// tests can make any of them fail.
#include "platform/host_files.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/syscalls.h"

namespace platform {

namespace {

// As the kernel gives up on a chain of links.
constexpr int max_links = 40;

// Searching backwards from position 0 can match only at the very start, so this is a prefix test:
// "/proc/self/fd/1" passes, "/data/proc/x" does not.
bool is_descriptor_name(const std::string& path) {
    return path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0;
}

}  // namespace

// Works on the text alone, by the last slash: "/a/b/" gives "/a/b", not "/a".
std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the name.
// "/a/" gives an empty name.
std::string last_name(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// An empty directory adds no slash, since one would turn a relative name into an absolute one.
std::string join_path(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

HostFiles::HostFiles(std::shared_ptr<const SysCalls> calls)
    : sys_(calls ? std::move(calls) : real_syscalls()) {}

int HostFiles::absolute(const std::string& path, std::string& result) const {
    if (path.empty()) return EINVAL;
    if (path.front() == '/') {
        result = path;
        return 0;
    }
    // The working directory can be longer than any fixed buffer.
    std::vector<char> buf(256);
    // getcwd reports ERANGE while the buffer is too small, so it grows 256, 512, 1024 and so on;
    // any other error ends the search.
    while (sys_->getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return errno;
        buf.resize(buf.size() * 2);
    }
    result = join_path(buf.data(), path);
    return 0;
}

// Each round puts the link's target in place of target.path and looks again. A chain of 40 links
// still resolves, because the 41st round looks at the name it ends at; one link more gives ELOOP.
// On an error target.path keeps the last name reached.
int HostFiles::follow_links(const std::string& path, LinkTarget& target) const {
    target = LinkTarget{path, false};
    for (int hop = 0; hop <= max_links; ++hop) {
        // The links under /proc lead to what a descriptor holds, which may
        // have no name at all (a pipe): the descriptor is the file.
        if (is_descriptor_name(target.path)) {
            target.descriptor = true;
            return 0;
        }
        struct stat st {};
        // A missing name is a good end: the path of a dangling link is where a new file would be
        // made.
        if (sys_->lstat(target.path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        // readlink cuts a long target without telling, so the buffer is larger than the size lstat
        // gave: for a size of 10 it has 12 bytes, and a result of 12 means the target may be cut.
        // Some file systems give links a size of 0, hence the 255.
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = sys_->readlink(target.path.c_str(), buf.data(), buf.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= buf.size())
            return ENAMETOOLONG;  // the link changed under us
        std::string next(buf.data(), static_cast<std::size_t>(n));
        if (next.empty()) return ENOENT;
        target.path = next.front() == '/' ? next : directory_of(target.path) + "/" + next;
    }
    return ELOOP;
}

int HostFiles::inspect(const std::string& path, HostFileInfo& info) const {
    info = HostFileInfo{};
    struct stat st {};
    // info was reset to missing above, so ENOENT needs nothing more than the 0.
    if (sys_->stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    info.kind = S_ISREG(st.st_mode)   ? HostFileKind::regular
                : S_ISDIR(st.st_mode) ? HostFileKind::directory
                                      : HostFileKind::other;
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    return 0;
}

int HostFiles::make_temporary(const std::string& directory, const std::string& prefix,
                              unsigned mode, std::string& path) const {
    std::string name = directory + "/" + prefix + "XXXXXX";
    const int fd = sys_->mkstemp(name.data());
    if (fd < 0) return errno;
    int err = 0;
    // mkstemp makes the file for its owner alone. fchmod sets the wanted bits exactly, the
    // creation mask having no say.
    if (sys_->fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
    // The first error is the one reported. An interrupted close does not count as a failure, and
    // the descriptor is not closed a second time.
    if (sys_->close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) {
        sys_->unlink(name.c_str());
        return err;
    }
    path = std::move(name);
    return 0;
}

int HostFiles::replace(const std::string& from, const std::string& to) const {
    return sys_->rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int HostFiles::remove(const std::string& path) const {
    return sys_->unlink(path.c_str()) == 0 ? 0 : errno;
}

unsigned HostFiles::new_file_mode() const {
    return 0666u & ~static_cast<unsigned>(sys_->current_umask());
}

std::string host_error_text(int error) {
    return std::strerror(error);
}

bool is_broken_pipe(int error) {
    return error == EPIPE;
}

void install_termination_handler(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void raise_by_default(int signal_number) {
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    // A signal is normally blocked while its own handler runs, and raise would only leave it
    // pending. The default action is set before the unblocking, so a signal already pending does
    // not go to the old handler.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
}

void end_by_broken_pipe() {
    raise_by_default(SIGPIPE);
    // 128 plus the signal's number is how shells report a death by signal; _exit runs no exit
    // handlers and flushes no streams.
    _exit(128 + SIGPIPE);  // not reached unless the signal could not end the process
}

std::string signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGPIPE:
            return "SIGPIPE";
        default:
            return "signal " + std::to_string(signal_number);
    }
}

}  // namespace platform
