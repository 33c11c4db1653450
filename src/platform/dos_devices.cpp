// DOS devices: the critical-error names of devices, the bounded waits of a
// device that does not take or give data, the command devices (a command
// that takes what is written to the device as its input), and the
// descriptors the process was handed.
#include <algorithm>

#include "platform/break_flag.h"
#include "platform/dos_files_internal.h"

namespace platform {

using namespace dos_internal;

namespace {

// Longest single sleep of a device wait, so that a Ctrl-Break or a
// termination request ends it promptly.
constexpr int wait_slice_ms = 20;

// What a pipe written into is asked to hold: a block of gathered lines
// goes in with one write and wakes its reader once, not once per 64 KiB.
constexpr int pipe_capacity = 1 << 20;

// Padded to 8 as the critical-error call names a device.
std::string device_label(std::string_view name) {
    std::string out = ascii_upper(name.substr(0, 8));
    out.resize(8, ' ');
    return out;
}

}  // namespace

// The error of a call that a termination request cut short: the
// critical-error call is not made, since its prompt would wait for a key.
std::uint16_t DosFiles::State::silent_failure(const FailureContext& c) {
    return c.fail_on_critical ? dos_error::not_ready : dos_error::fail_on_critical;
}

// Ctrl-Break or a termination request, when one ends a wait now.
std::optional<DosFiles::State::Wait> DosFiles::State::interruption(WaitBudget& budget) {
    if (termination_signal() != 0) return Wait::terminated;
    if (budget.heed_break && break_flag_set()) {
        budget.heed_break = false;
        return Wait::broken;
    }
    return std::nullopt;
}

// Waits at most the device wait for `fd` to take (POLLOUT) or give
// (POLLIN) data.
DosFiles::State::Wait DosFiles::State::wait_ready(int fd, short events, WaitBudget& budget) const {
    if (budget.deadline_ms < 0) budget.deadline_ms = now_ms() + settings.device_wait_ms;
    for (;;) {
        if (auto w = interruption(budget)) {
            budget.moved();
            return *w;
        }
        const std::int64_t left = budget.deadline_ms - now_ms();
        if (left <= 0) {
            budget.moved();  // a Retry waits afresh
            return Wait::timed_out;
        }
        struct pollfd p {
            fd, events, 0
        };
        int r = sys->poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, wait_slice_ms)));
        if (r > 0) return Wait::ready;
        if (r < 0 && errno != EINTR) {
            budget.moved();
            return Wait::timed_out;
        }
    }
}

// Waits at most the command wait for a command device's command to end;
// `ok` tells how it ended.
DosFiles::State::Wait DosFiles::State::wait_command(OpenEntry& e, WaitBudget& budget,
                                                    bool& ok) const {
    const std::int64_t end = now_ms() + settings.command_wait_ms;
    for (;;) {
        if (auto done = command_finished(e.command)) {
            ok = *done;
            return Wait::ready;
        }
        if (auto w = interruption(budget)) return *w;
        const std::int64_t left = end - now_ms();
        if (left <= 0) return Wait::timed_out;
        sys->poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, wait_slice_ms)));
    }
}

// Lets a command device's command go: its input ends, it gets the
// command wait to finish and is ended after that. True when it finished
// with status 0. Used where nobody can be asked (a reader gone, the end).
bool DosFiles::State::release_command(OpenEntry& e) const {
    close_fd(e.fd);
    e.fd = -1;
    WaitBudget budget{false};
    bool ok = false;
    if (wait_command(e, budget, ok) == Wait::ready) return ok;
    stop_command(e.command);
    return false;
}

// Closing a command device: the end of its input is the end of the job,
// and the job is done when the command finishes with status 0. A command
// that fails, or does not finish in time, is a device that refuses.
std::uint16_t DosFiles::State::finish_command(OpenEntry& e, DosFiles& files) const {
    close_fd(e.fd);
    e.fd = -1;
    const FailureContext ctx = context(e, true);
    // Its failure was reported when it happened.
    if (e.command_failed) return files.fail(silent_failure(ctx));
    if (!e.command.running()) return dos_error::none;
    WaitBudget budget;
    for (;;) {
        bool ok = false;
        Wait w = wait_command(e, budget, ok);
        if (w == Wait::ready && ok) return dos_error::none;
        if (w == Wait::terminated) {
            stop_command(e.command);
            return files.fail(silent_failure(ctx));
        }
        Decision d = decide(EPIPE, ctx);
        // The input is gone with the command: a Retry has nothing to send again.
        if (d.what == Decision::retry && e.command.running()) continue;
        stop_command(e.command);
        if (d.what == Decision::ignore) return dos_error::none;
        return files.fail(d.code == 0 ? dos_error::fail_on_critical : d.code);
    }
}

// The descriptor of this process that a host path names through
// /dev/fd, /proc/self/fd or the links to them (/dev/stdout), or -1.
int DosFiles::State::own_descriptor(std::string host) const {
    for (int hops = 0; hops < 8; ++hops) {
        for (std::string_view prefix : {"/proc/self/fd/", "/dev/fd/"}) {
            if (host.rfind(prefix, 0) != 0) continue;
            const std::string_view digits = std::string_view(host).substr(prefix.size());
            if (digits.empty() || digits.size() > 6 ||
                digits.find_first_not_of("0123456789") != std::string_view::npos)
                return -1;
            return std::stoi(std::string(digits));
        }
        char target[4096];
        const ssize_t n = sys->readlink(host.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return -1;
        std::string next(target, static_cast<std::size_t>(n));
        host = next.front() == '/' ? next : join_host(parent_of(host), next);
    }
    return -1;
}

// A pipe the program writes into takes large blocks at once, as far as
// the host allows; a pipe that stays small is slower, nothing else.
void DosFiles::State::widen_pipe(int fd, const struct stat& st) const {
    if (S_ISFIFO(st.st_mode)) sys->set_pipe_size(fd, pipe_capacity);
}

// Opens a device's host file, or starts its command; 0 or the errno.
int DosFiles::State::connect(OpenEntry& e) const {
    if (e.is_command) {
        // The command runs once per open: once it has ended early, what
        // it was given is lost, and a second command could only print
        // the rest. The device refuses until it is closed.
        if (e.command_started) return EPIPE;
        if (e.host.find_first_not_of(" \t") == std::string::npos) return ENOENT;
        if (int err = start_command(e.host, e.command)) return err;
        e.command_started = true;
        e.fd = e.command.input;
        return 0;
    }
    int fd = open_fd(e.host, e.host_flags, 0666);
    if (fd < 0) return errno;
    e.fd = fd;
    struct stat st {};
    // A port keeps the pipe it was given: how soon a printer that stopped
    // taking data is found not ready depends on it.
    if (!e.port && (e.host_flags & O_ACCMODE) != O_RDONLY && sys->fstat(fd, &st) == 0)
        widen_pipe(fd, st);
    return 0;
}

// The open of a name that reaches descriptor `own` of the process: 0 with
// `e` filled in, or the DOS error.
std::uint16_t DosFiles::State::take_descriptor(int own, std::uint8_t access, const Resolved& r,
                                               OpenEntry& e) const {
    // A descriptor the process was given (its standard output, say) is
    // taken as it was handed over, not opened again: a pipe keeps its
    // reader and its blocking writes, a file its offset and append mode.
    const int flags = sys->status_flags(own);
    if (flags < 0) return errno_code(errno);
    const int given = flags & O_ACCMODE;
    if ((access != access_write && given == O_WRONLY) ||
        (access != access_read && given == O_RDONLY))
        return dos_error::access_denied;
    const int fd = sys->dup(own);
    if (fd < 0) return errno_code(errno);
    struct stat fst {};
    if (sys->fstat(fd, &fst) != 0) {
        const int err = errno;
        close_fd(fd);
        return errno_code(err);
    }
    e.fd = fd;
    e.descriptor = true;
    e.character = !S_ISREG(fst.st_mode);
    if (access != access_read) widen_pipe(fd, fst);
    e.label = device_label(split_extension(r.last).first);
    e.id = {static_cast<std::uint64_t>(fst.st_dev), static_cast<std::uint64_t>(fst.st_ino)};
    return dos_error::none;
}

void DosFiles::State::open_command_device(const std::string& command, std::uint8_t access,
                                          const std::string& device, OpenEntry& e) const {
    // Each open for writing runs the command once; until it starts,
    // the device is one that is not there, as an absent printer is.
    e.character = true;
    e.is_command = true;
    e.host = command;
    e.label = device_label(device);
    if (access != access_read) connect(e);
}

// A device, or a pipe or device node named by its host path: 0 with `e`
// filled in, or the DOS error.
std::uint16_t DosFiles::State::open_character_device(const Resolved& r, std::uint8_t access,
                                                     bool have_stat, const struct stat& st,
                                                     OpenEntry& e) const {
    // Devices open without waiting for the other end; one that is not
    // there yet is connected again at the first transfer.
    e.character = true;
    e.label = device_label(r.device ? *r.device : split_extension(r.last).first);
    int rw = access == access_read ? O_RDONLY : access == access_write ? O_WRONLY : O_RDWR;
    if (rw == O_RDWR && have_stat && S_ISFIFO(st.st_mode)) rw = O_WRONLY;
    e.host_flags = rw | O_NONBLOCK | (have_stat && S_ISREG(st.st_mode) ? O_APPEND : 0);
    // A device mapped to a plain file outside /dev (a printer captured
    // to a file) gets the file made at the first open for writing.
    if (!have_stat && r.device && access != access_read && r.host.rfind("/dev/", 0) != 0)
        e.host_flags |= O_CREAT | O_APPEND;
    int err = connect(e);
    if (err && err != ENXIO && err != ENODEV && err != ENOENT && err != EAGAIN)
        return errno_code(err);
    return dos_error::none;
}

}  // namespace platform
