// DOS file services over POSIX: the handle table, DOS paths resolved on the
// host without regard to case, devices, sharing between our processes, and
// the critical-error call.
#include "platform/dos_files.h"

#include <sys/file.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/break_flag.h"
#include "platform/command_device.h"
#include "platform/syscalls.h"

namespace platform {

namespace {

// Sharing is encoded as open-file-description locks on bytes far beyond any
// real data, so that the normal bytes of a file stay free for record locks.
// Every open places a shared lock on the bytes of what it does (read, write)
// and of what it denies; a new open tests for other descriptions' locks on
// the bytes its own request conflicts with.
constexpr off_t share_base = off_t{1} << 62;
constexpr off_t byte_reads = 0;
constexpr off_t byte_writes = 1;
constexpr off_t byte_denies_read = 2;
constexpr off_t byte_denies_write = 3;
constexpr off_t byte_compat = 4;
constexpr off_t share_bytes = 5;

constexpr Handle first_handle = 5;
constexpr Handle handle_limit = 255;

// Longest single sleep of a device wait, so that a Ctrl-Break or a
// termination request ends it promptly.
constexpr int wait_slice_ms = 20;

constexpr std::array<std::string_view, 11> dos_devices = {
    "PRN", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4", "AUX", "NUL", "CON"};

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

bool has_wildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// The DOS device a path component names ("lpt1", "Prn.txt", "nul:"), if any.
std::optional<std::string> device_named(std::string_view component) {
    if (!component.empty() && component.back() == ':') component.remove_suffix(1);
    std::string_view base = component.substr(0, component.find('.'));
    std::string upper = ascii_upper(base);
    for (std::string_view d : dos_devices)
        if (upper == d) return upper;
    return std::nullopt;
}

std::string join_host(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string parent_of(const std::string& host) {
    auto slash = host.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

bool read_only_attribute(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

// A lock call refused for want of file-description locks on the file's
// file system, not for another program's lock.
bool locks_unsupported(int err) {
    return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
}

bool is_character_like(const struct stat& st) {
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
}

// The one errno -> DOS error map. ENOENT is 2 here; the callers tell 3
// apart where a directory of the path is missing.
std::uint16_t dos_error_of(int err) {
    switch (err) {
        case 0:
            return dos_error::none;
        case ENOENT:
            return dos_error::file_not_found;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return dos_error::path_not_found;
        case EMFILE:
        case ENFILE:
            return dos_error::too_many_open_files;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case EBUSY:
        case EEXIST:
            return dos_error::access_denied;
        case EBADF:
            return dos_error::invalid_handle;
        case ENOMEM:
            return dos_error::insufficient_memory;
        case EXDEV:
            return dos_error::not_same_device;
        case EINVAL:
        case ESPIPE:
            return dos_error::invalid_function;
        default:
            return dos_error::general_failure;
    }
}

// Padded to 8 as the critical-error call names a device.
std::string device_label(std::string_view name) {
    std::string out = ascii_upper(name.substr(0, 8));
    out.resize(8, ' ');
    return out;
}

// DOS wildcard match of one part (name or extension): '*' takes the rest,
// '?' one character or none at the end of the name.
bool match_part(std::string_view pattern, std::string_view name) {
    std::size_t i = 0;
    for (; i < pattern.size(); ++i) {
        char p = pattern[i];
        if (p == '*') return true;
        if (i >= name.size()) {
            if (p == '?') continue;
            return false;
        }
        if (p != '?' && ascii_upper(p) != ascii_upper(name[i])) return false;
    }
    return i >= name.size();
}

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

bool match_dos_pattern(std::string_view pattern, std::string_view name) {
    auto [pb, pe] = split_extension(pattern);
    auto [nb, ne] = split_extension(name);
    return match_part(pb, nb) && match_part(pe, ne);
}

struct ParsedPath {
    char drive = 'C';
    std::vector<std::string> components;  // from the drive's root
};

struct Resolved {
    std::uint16_t error = 0;  // 0, or 2 when only the last name is missing, 3, 5, 15
    char drive = 'C';
    std::string host;  // host path (for a missing file: where it would be created)
    bool exists = false;
    std::optional<std::string> device;  // DOS device name
    std::string last;                   // last component as typed
};

struct OpenEntry {
    int fd = -1;
    std::uint8_t access = access_read;
    bool character = false;  // device or pipe: never blocks, no sharing
    bool descriptor = false;  // a copy of a descriptor the process was given (its standard output)
    std::string label;       // device name for the critical-error call
    std::string host;        // for a command device: the command
    bool is_command = false;
    RunningCommand command;        // while a command device's command runs
    bool command_started = false;  // in this open
    bool command_failed = false;   // ended before the open did: the job is lost
    int host_flags = 0;            // for reconnecting a device that was not ready
    char drive = 'C';
    bool fail_on_critical = false;
    bool compat = false;
    FileIdentity id;
};

// What the critical-error call is told about a failing operation.
struct FailureContext {
    bool device = false;
    char drive = 'C';
    std::string label;
    bool writing = false;
    bool fail_on_critical = false;
    bool ignorable = true;  // an Ignore answer can pretend success
};

struct Decision {
    enum What { retry, ignore, error } what = error;
    std::uint16_t code = 0;
};

// How a device wait ended.
enum class Wait { ready, timed_out, broken, terminated };

// The waits of one device call. The device wait runs from the first time
// the device takes or gives nothing until it moves again, so a device that
// keeps saying "try again" without ever moving is bounded as well. A
// Ctrl-Break is heeded once per call: the flag stays set for the run to
// see, and a Retry answered after it must wait again, not end at once.
struct WaitBudget {
    bool heed_break = true;
    std::int64_t deadline_ms = -1;  // while stalled
    void moved() { deadline_ms = -1; }
};

}  // namespace

struct DosFiles::State {
    Settings settings;
    std::shared_ptr<const SysCalls> sys;
    std::map<Handle, OpenEntry> handles;
    CriticalErrorHandler critical;
    char drive = 'C';
    std::vector<std::string> cwd;  // current directory of the current drive, host case
    std::array<std::optional<std::string>, 26> roots;

    bool drive_mapped(char d) const { return d >= 'A' && d <= 'Z' && roots[d - 'A'].has_value(); }

    // Splits a DOS path into drive and components from the root, with "."
    // and ".." worked out. 15 for a drive without mapping, 3 for a path
    // that climbs above the root, has an empty component or a stray colon.
    std::uint16_t parse(std::string_view path, ParsedPath& out) const {
        // The DOS name ends at its terminating zero.
        if (auto nul = path.find('\0'); nul != std::string_view::npos) path = path.substr(0, nul);
        out = ParsedPath{};
        out.drive = drive;
        bool had_drive = path.size() >= 2 && path[1] == ':';
        if (had_drive) {
            char d = ascii_upper(path[0]);
            if (d < 'A' || d > 'Z') return dos_error::invalid_drive;
            out.drive = d;
            path.remove_prefix(2);
        }
        if (!drive_mapped(out.drive)) return dos_error::invalid_drive;
        if (path.empty()) {
            // "D:" alone is the drive's current directory; nothing at all is no path.
            if (!had_drive) return dos_error::path_not_found;
            if (out.drive == drive) out.components = cwd;
            return dos_error::none;
        }
        bool absolute = is_separator(path.front());
        if (!absolute && out.drive == drive) out.components = cwd;
        if (absolute) path.remove_prefix(1);
        std::size_t start = 0;
        bool first = true;
        while (start <= path.size()) {
            std::size_t end = start;
            while (end < path.size() && !is_separator(path[end])) ++end;
            std::string_view part = path.substr(start, end - start);
            bool last = end >= path.size();
            if (part.empty()) {
                // "\" alone is the root; any other empty component is not a path.
                if (!(last && first && absolute)) return dos_error::path_not_found;
            } else if (part == ".") {
            } else if (part == "..") {
                if (out.components.empty()) return dos_error::path_not_found;
                out.components.pop_back();
            } else {
                std::string_view name = part;
                if (last && device_named(name) && name.back() == ':') name.remove_suffix(1);
                if (name.find(':') != std::string_view::npos) return dos_error::path_not_found;
                // "NAME." is NAME with an empty extension, as DOS reads it.
                if (name.find_first_not_of('.') != std::string_view::npos)
                    while (name.back() == '.') name.remove_suffix(1);
                out.components.emplace_back(name);
            }
            first = false;
            if (last) break;
            start = end + 1;
        }
        return dos_error::none;
    }

    // The entry of `dir` that stands for `name`: the exact name when it
    // exists, else the first (in byte order) that differs only in case.
    std::optional<std::string> match_entry(const std::string& dir, const std::string& name,
                                           int& err) const {
        err = 0;
        struct stat st {};
        std::string exact = join_host(dir, name);
        if (sys->lstat(exact.c_str(), &st) == 0) return name;
        err = errno;
        if (err != ENOENT) return std::nullopt;
        DIR* d = sys->opendir(dir.c_str());
        if (!d) {
            err = errno;
            return std::nullopt;
        }
        std::optional<std::string> best;
        while (struct dirent* e = sys->readdir(d)) {
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            if (same_without_case(n, name) && (!best || n < *best)) best = std::string(n);
        }
        sys->closedir(d);
        if (!best) err = ENOENT;
        return best;
    }

    // Walks the directories of a parsed path on the host.
    std::uint16_t walk_directories(const ParsedPath& p, std::size_t count,
                                   std::string& host) const {
        host = *roots[p.drive - 'A'];
        for (std::size_t i = 0; i < count; ++i) {
            if (has_wildcard(p.components[i])) return dos_error::path_not_found;
            int err = 0;
            auto name = match_entry(host, p.components[i], err);
            if (!name) return err == EACCES ? dos_error::access_denied : dos_error::path_not_found;
            host = join_host(host, *name);
            struct stat st {};
            if (sys->stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return dos_error::path_not_found;
        }
        return dos_error::none;
    }

    Resolved resolve(std::string_view path) const {
        Resolved r;
        ParsedPath p;
        r.error = parse(path, p);
        r.drive = p.drive;
        if (r.error) return r;
        if (p.components.empty()) {
            // The root directory itself.
            r.host = *roots[p.drive - 'A'];
            r.exists = true;
            return r;
        }
        r.last = p.components.back();
        r.device = device_named(r.last);
        if ((r.error = walk_directories(p, p.components.size() - 1, r.host))) return r;
        if (r.device) {
            auto it = settings.devices.find(*r.device);
            if (it == settings.devices.end() || it->second.empty()) {
                r.error = dos_error::file_not_found;
                return r;
            }
            r.host = it->second;
            r.exists = true;
            return r;
        }
        int err = 0;
        auto name = match_entry(r.host, r.last, err);
        if (name) {
            r.host = join_host(r.host, *name);
            r.exists = true;
        } else {
            r.host = join_host(r.host, r.last);
            r.error = dos_error_of(err);  // 2 for a missing name, 3 for one too long
        }
        return r;
    }

    // The host's errno behind the failure a call is about to report.
    mutable int failed_errno = 0;
    std::uint16_t errno_code(int err) const {
        failed_errno = err;
        return dos_error_of(err);
    }

    // 2, or 3 when the directory that should hold `host` is gone.
    std::uint16_t missing_code(const std::string& host) const {
        failed_errno = ENOENT;
        struct stat st {};
        std::string parent = parent_of(host);
        if (sys->stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return dos_error::file_not_found;
        return dos_error::path_not_found;
    }

    Decision decide(int err, const FailureContext& c) const {
        failed_errno = err;
        int kind = -1;
        if (err == EIO)
            kind = 12;
        else if (err == EROFS && c.writing)
            kind = 0;
        else if (c.device && err == ENOSPC)
            kind = 9;  // a printer port's way of saying it is out of paper
        else if (c.device && (err == ENXIO || err == ENODEV || err == EAGAIN ||
                              err == EWOULDBLOCK || err == EPIPE || err == ENOENT))
            kind = 2;
        if (kind < 0) return {Decision::error, dos_error_of(err)};
        if (c.fail_on_critical) return {Decision::error, static_cast<std::uint16_t>(19 + kind)};
        CriticalError e;
        e.is_device = c.device;
        e.drive = c.drive;
        e.device_name = c.device ? c.label : std::string();
        e.writing = c.writing;
        e.kind = static_cast<std::uint8_t>(kind);
        CriticalAnswer answer = critical ? critical(e) : CriticalAnswer::fail;
        switch (answer) {
            case CriticalAnswer::retry:
                return {Decision::retry, 0};
            case CriticalAnswer::ignore:
                if (c.ignorable) return {Decision::ignore, 0};
                return {Decision::error, dos_error::fail_on_critical};
            default:
                // A handler that ends the program never gets here; one that
                // answers abort anyway is taken as fail.
                return {Decision::error, dos_error::fail_on_critical};
        }
    }

    FailureContext context(const OpenEntry& e, bool writing) const {
        FailureContext c;
        c.device = e.character;
        c.drive = e.drive;
        c.label = e.label;
        c.writing = writing;
        c.fail_on_critical = e.fail_on_critical;
        return c;
    }

    // The error of a call that a termination request cut short: the
    // critical-error call is not made, since its prompt would wait for a key.
    static std::uint16_t silent_failure(const FailureContext& c) {
        return c.fail_on_critical ? dos_error::not_ready : dos_error::fail_on_critical;
    }

    std::int64_t now_ms() const { return sys->monotonic_ns() / 1000000; }

    // Ctrl-Break or a termination request, when one ends a wait now.
    static std::optional<Wait> interruption(WaitBudget& budget) {
        if (termination_signal() != 0) return Wait::terminated;
        if (budget.heed_break && break_flag_set()) {
            budget.heed_break = false;
            return Wait::broken;
        }
        return std::nullopt;
    }

    // Waits at most the device wait for `fd` to take (POLLOUT) or give
    // (POLLIN) data.
    Wait wait_ready(int fd, short events, WaitBudget& budget) const {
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
    Wait wait_command(OpenEntry& e, WaitBudget& budget, bool& ok) const {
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
    bool release_command(OpenEntry& e) const {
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
    std::uint16_t finish_command(OpenEntry& e, DosFiles& files) const {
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

    // One byte of the sharing area, as a lock request of the given type.
    static struct flock share_byte(short type, off_t byte) {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = share_base + byte;
        fl.l_len = 1;
        fl.l_pid = 0;
        return fl;
    }

    // What a lock call found: the byte free (or the lock placed), held by
    // another description, or the call itself failed (its errno in lock_error).
    enum class Lock { free, held, failed };
    mutable int lock_error = 0;

    Lock failed_lock() const {
        lock_error = errno;
        return Lock::failed;
    }

    Lock test_byte(int fd, off_t byte) const {
        struct flock fl = share_byte(F_WRLCK, byte);
        if (sys->fcntl_lock(fd, F_OFD_GETLK, &fl) != 0) return failed_lock();
        return fl.l_type == F_UNLCK ? Lock::free : Lock::held;
    }

    Lock set_byte(int fd, short type, off_t byte) const {
        struct flock fl = share_byte(type, byte);
        if (sys->fcntl_lock(fd, F_OFD_SETLK, &fl) == 0) return Lock::free;
        if (errno == EAGAIN || errno == EACCES) return Lock::held;
        return failed_lock();
    }

    bool holds_compat(const FileIdentity& id) const {
        for (const auto& [h, e] : handles)
            if (e.compat && e.id == id) return true;
        return false;
    }

    // Gate: a whole-file flock held only while the sharing bytes are tested
    // and placed, so two openers cannot both pass the test. Ours hold it for
    // a moment; one that stays held is another program's (a backup script's
    // flock), which takes no part in the sharing: after a bounded wait the
    // open goes on without the gate (`foreign`), testing again once its own
    // bytes are placed, so that of two racing openers neither wins wrongly.
    enum class Gate { entered, foreign, failed };
    Gate enter_gate(int fd) const {
        const std::int64_t until =
            sys->monotonic_ns() + std::int64_t{settings.sharing_gate_ms} * 1'000'000;
        int pause_ms = 1;
        for (;;) {
            if (sys->flock(fd, LOCK_EX | LOCK_NB) == 0) return Gate::entered;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                failed_lock();
                return Gate::failed;
            }
            if (sys->monotonic_ns() >= until) return Gate::foreign;
            sys->poll(nullptr, 0, pause_ms);
            pause_ms = std::min(pause_ms * 2, 50);
        }
    }
    bool leave_gate(int fd, Gate gate) const {
        if (gate != Gate::entered || sys->flock(fd, LOCK_UN) == 0) return true;
        failed_lock();
        return false;
    }

    // The outcome of the sharing test of one open. `unshared`: the file
    // system has no locks for it and the settings let such files be used
    // without sharing; `failed`: a lock call failed (lock_error).
    enum class Sharing { granted, conflict, deleted, unshared, failed };

    Sharing lock_failure(int fd, Gate gate) const {
        if (!settings.no_sharing || !locks_unsupported(lock_error)) return Sharing::failed;
        const int err = lock_error;
        leave_gate(fd, gate);
        lock_error = err;
        return Sharing::unshared;
    }

    // Other descriptions' locks on any of the bytes: free, held, or failed.
    Lock test_bytes(int fd, std::span<const std::pair<bool, off_t>> bytes) const {
        Lock found = Lock::free;
        for (const auto& [wanted, byte] : bytes) {
            if (!wanted) continue;
            const Lock l = test_byte(fd, byte);
            if (l == Lock::failed) return l;
            if (l == Lock::held) found = l;
        }
        return found;
    }

    // Tests the request against the other opens of the file and, when it
    // passes, records it on `fd`. The caller closes `fd` on every outcome
    // but granted and unshared, which lets go of whatever was placed.
    Sharing acquire_sharing(int fd, std::uint8_t access, std::uint8_t share,
                            const FileIdentity& id) const {
        bool compat = share == share_compatibility;
        bool denies_read = compat || share == share_deny_all || share == share_deny_read;
        bool denies_write = compat || share == share_deny_all || share == share_deny_write;
        bool reads = access != access_write;
        bool writes = access != access_read;
        const Gate gate = enter_gate(fd);
        if (gate == Gate::failed) return lock_failure(fd, gate);
        // A delete that slipped in between our open and the gate came first.
        struct stat st {};
        if (sys->fstat(fd, &st) == 0 && st.st_nlink == 0) return Sharing::deleted;
        // Compatibility opens of one program share with each other; nobody
        // else can have the file open while one of them does.
        const bool tested = !(compat && holds_compat(id));
        const std::pair<bool, off_t> tests[] = {{tested, byte_compat},
                                                {tested && denies_read, byte_reads},
                                                {tested && denies_write, byte_writes},
                                                {tested && reads, byte_denies_read},
                                                {tested && writes, byte_denies_write}};
        Lock l = test_bytes(fd, tests);
        if (l == Lock::failed) return lock_failure(fd, gate);
        if (l == Lock::held) return Sharing::conflict;
        const std::pair<bool, off_t> marks[] = {{reads, byte_reads},
                                                {writes, byte_writes},
                                                {denies_read, byte_denies_read},
                                                {denies_write, byte_denies_write},
                                                {compat, byte_compat}};
        for (const auto& [wanted, byte] : marks) {
            if (!wanted) continue;
            l = set_byte(fd, F_RDLCK, byte);
            if (l == Lock::failed) return lock_failure(fd, gate);
            if (l == Lock::held) return Sharing::conflict;  // another program's write lock on it
        }
        if (gate == Gate::foreign) {
            l = test_bytes(fd, tests);
            if (l == Lock::failed) return lock_failure(fd, gate);
            if (l == Lock::held) return Sharing::conflict;
        }
        if (!leave_gate(fd, gate)) return lock_failure(fd, gate);
        return Sharing::granted;
    }

    // Whether any open of ours, in any process, holds the file; the gate is
    // entered first and stays held until `fd` is closed, so that none of
    // ours opens the file in between.
    Sharing test_unused(int fd) const {
        const Gate gate = enter_gate(fd);
        if (gate == Gate::failed) return lock_failure(fd, gate);
        for (off_t b = 0; b < share_bytes; ++b) {
            const Lock l = test_byte(fd, b);
            if (l == Lock::failed) return lock_failure(fd, gate);
            if (l == Lock::held) return Sharing::conflict;
        }
        return Sharing::granted;
    }

    std::optional<Handle> free_handle() const {
        for (Handle h = first_handle; h < handle_limit; ++h)
            if (!handles.count(h)) return h;
        return std::nullopt;
    }

    int open_fd(const std::string& host, int flags, mode_t mode = 0) const {
        for (;;) {
            int fd = sys->open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
            if (fd >= 0 || errno != EINTR) return fd;
        }
    }

    void close_fd(int fd) const {
        if (fd >= 0) sys->close(fd);
    }

    // The descriptor of this process that a host path names through
    // /dev/fd, /proc/self/fd or the links to them (/dev/stdout), or -1.
    int own_descriptor(std::string host) const {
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

    // Opens a device's host file, or starts its command; 0 or the errno.
    int connect(OpenEntry& e) const {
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
        return 0;
    }
};

DosFiles::DosFiles(Settings settings) : DosFiles(std::move(settings), nullptr) {}

DosFiles::DosFiles(Settings settings, std::shared_ptr<const SysCalls> calls)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.settings = std::move(settings);
    s.sys = calls ? std::move(calls) : real_syscalls();
    for (int d = 0; d < 26; ++d) {
        if (!s.settings.drive_roots[d] || s.settings.drive_roots[d]->empty()) continue;
        std::string root = *s.settings.drive_roots[d];
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        s.roots[d] = root;
    }
    char cur = s.settings.current_drive();
    s.drive = cur ? cur : 'C';
    if (cur) {
        const std::string& root = *s.roots[cur - 'A'];
        std::string_view rest = s.settings.working_directory;
        rest.remove_prefix(root == "/" ? 0 : root.size());
        std::size_t start = 0;
        while (start < rest.size()) {
            std::size_t end = rest.find('/', start);
            if (end == std::string_view::npos) end = rest.size();
            std::string_view part = rest.substr(start, end - start);
            if (part == "..") {
                if (!s.cwd.empty()) s.cwd.pop_back();
            } else if (!part.empty() && part != ".") {
                s.cwd.emplace_back(part);
            }
            start = end + 1;
        }
    }
}

DosFiles::~DosFiles() {
    for (auto& [h, e] : state_->handles) {
        if (e.is_command)
            state_->release_command(e);
        else
            state_->close_fd(e.fd);
    }
}

std::uint16_t DosFiles::fail(std::uint16_t code, std::uint16_t extended) {
    last_error_ = code;
    extended_error_ = extended ? extended : code;
    host_error_ = std::exchange(state_->failed_errno, 0);
    return code;
}

void DosFiles::clear_last_error() {
    last_error_ = extended_error_ = 0;
    state_->failed_errno = 0;
}

std::uint16_t DosFiles::fail_lock(int err) {
    lock_problem_ =
        locks_unsupported(err)
            ? "the file system gives no file-description locks for sharing (" +
                  std::string(std::strerror(err)) +
                  "); KAV_NO_SHARING=1 opens its files without sharing"
            : "a lock call for sharing failed (" + std::string(std::strerror(err)) + ")";
    return fail(dos_error::general_failure);
}

const Settings& DosFiles::settings() const {
    return state_->settings;
}

void DosFiles::set_critical_error_handler(CriticalErrorHandler handler) {
    state_->critical = std::move(handler);
}

std::uint16_t DosFiles::open(std::string_view path, std::uint16_t mode, Handle& handle) {
    clear_last_error();  // 0 unless this call fails
    lock_problem_.clear();
    State& s = *state_;
    handle = 0;
    auto access = static_cast<std::uint8_t>(mode & 0x07);
    auto share = static_cast<std::uint8_t>(mode & 0x70);
    bool fail_on_critical = (mode & open_fail_on_critical) != 0;
    if (access > access_read_write || share > share_deny_none)
        return fail(dos_error::invalid_access_code);

    Resolved r = s.resolve(path);
    if (r.error) return fail(r.error);
    if (r.last.empty() && !r.device) return fail(dos_error::access_denied);  // the root directory
    auto slot = s.free_handle();
    if (!slot) return fail(dos_error::too_many_open_files);

    OpenEntry e;
    e.access = access;
    e.host = r.host;
    e.drive = r.drive;
    e.fail_on_critical = fail_on_critical;

    if (const int own = r.device ? -1 : s.own_descriptor(r.host); own >= 0) {
        // A descriptor the process was given (its standard output, say) is
        // taken as it was handed over, not opened again: a pipe keeps its
        // reader and its blocking writes, a file its offset and append mode.
        const int flags = s.sys->status_flags(own);
        if (flags < 0) return fail(s.errno_code(errno));
        const int given = flags & O_ACCMODE;
        if ((access != access_write && given == O_WRONLY) ||
            (access != access_read && given == O_RDONLY))
            return fail(dos_error::access_denied);
        const int fd = s.sys->dup(own);
        if (fd < 0) return fail(s.errno_code(errno));
        struct stat fst {};
        if (s.sys->fstat(fd, &fst) != 0) {
            const int err = errno;
            s.close_fd(fd);
            return fail(s.errno_code(err));
        }
        e.fd = fd;
        e.descriptor = true;
        e.character = !S_ISREG(fst.st_mode);
        e.label = device_label(split_extension(r.last).first);
        e.id = {static_cast<std::uint64_t>(fst.st_dev), static_cast<std::uint64_t>(fst.st_ino)};
        handle = *slot;
        s.handles[handle] = std::move(e);
        return dos_error::none;
    }

    if (r.device) {
        if (auto command = Settings::device_command(r.host)) {
            // Each open for writing runs the command once; until it starts,
            // the device is one that is not there, as an absent printer is.
            e.character = true;
            e.is_command = true;
            e.host = *command;
            e.label = device_label(*r.device);
            if (access != access_read) s.connect(e);
            handle = *slot;
            s.handles[handle] = std::move(e);
            return dos_error::none;
        }
    }
    struct stat st {};
    bool have_stat = s.sys->stat(r.host.c_str(), &st) == 0;
    if (r.device || (have_stat && is_character_like(st))) {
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
        int err = s.connect(e);
        if (err && err != ENXIO && err != ENODEV && err != ENOENT && err != EAGAIN)
            return fail(s.errno_code(err));
        handle = *slot;
        s.handles[handle] = std::move(e);
        return dos_error::none;
    }
    if (!have_stat) return fail(errno == ENOENT ? s.missing_code(r.host) : s.errno_code(errno));
    if (S_ISDIR(st.st_mode)) return fail(dos_error::access_denied);
    if (access != access_read && read_only_attribute(st)) return fail(dos_error::access_denied);
    // Reading a read-only file in compatibility mode is taken as deny-write,
    // so that several programs may read it at once.
    if (share == share_compatibility && access == access_read && read_only_attribute(st))
        share = share_deny_write;

    int flags = access == access_read ? O_RDONLY : O_RDWR;
    FailureContext ctx;
    ctx.drive = r.drive;
    ctx.fail_on_critical = fail_on_critical;
    ctx.ignorable = false;
    int fd = -1;
    for (;;) {
        fd = s.open_fd(r.host, flags);
        // Write-only access to a file we may not read: do without the
        // read side (its sharing is then not recorded).
        if (fd < 0 && errno == EACCES && access == access_write) fd = s.open_fd(r.host, O_WRONLY);
        if (fd >= 0) break;
        int err = errno;
        if (err == ENOENT) return fail(s.missing_code(r.host));
        Decision d = s.decide(err, ctx);
        if (d.what == Decision::retry) continue;
        return fail(d.code);
    }
    struct stat fst {};
    if (s.sys->fstat(fd, &fst) != 0) {
        int err = errno;
        s.close_fd(fd);
        return fail(s.errno_code(err));
    }
    e.fd = fd;
    e.id = {static_cast<std::uint64_t>(fst.st_dev), static_cast<std::uint64_t>(fst.st_ino)};
    e.compat = share == share_compatibility;
    switch (s.acquire_sharing(fd, access, share, e.id)) {
        case State::Sharing::granted:
        case State::Sharing::unshared:
            break;
        case State::Sharing::deleted:
            s.close_fd(fd);
            return fail(dos_error::file_not_found);
        case State::Sharing::conflict:
            s.close_fd(fd);
            return fail(dos_error::access_denied, dos_error::sharing_violation);
        case State::Sharing::failed:
            s.close_fd(fd);
            return fail_lock(s.lock_error);
    }
    handle = *slot;
    s.handles[handle] = std::move(e);
    return dos_error::none;
}

std::uint16_t DosFiles::create(std::string_view path, std::uint8_t attributes, Handle& handle,
                               std::uint16_t flags) {
    clear_last_error();  // 0 unless this call fails
    lock_problem_.clear();
    State& s = *state_;
    handle = 0;
    if (attributes & (attr_directory | 0x08)) return fail(dos_error::access_denied);
    Resolved r = s.resolve(path);
    if (r.error && r.error != dos_error::file_not_found) return fail(r.error);
    if (r.error == dos_error::file_not_found && r.device) return fail(r.error);
    if (r.last.empty()) return fail(dos_error::path_not_found);
    if (r.device)
        return open(path,
                    static_cast<std::uint16_t>(access_read_write | (flags & open_fail_on_critical)),
                    handle);
    if (has_wildcard(r.last)) return fail(dos_error::path_not_found);

    struct stat st {};
    if (r.exists && s.sys->stat(r.host.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || read_only_attribute(st)) return fail(dos_error::access_denied);
        if (is_character_like(st))
            return open(
                path,
                static_cast<std::uint16_t>(access_read_write | (flags & open_fail_on_critical)),
                handle);
    }
    auto slot = s.free_handle();
    if (!slot) return fail(dos_error::too_many_open_files);

    FailureContext ctx;
    ctx.drive = r.drive;
    ctx.writing = true;
    ctx.fail_on_critical = (flags & open_fail_on_critical) != 0;
    ctx.ignorable = false;
    mode_t mode = (attributes & attr_read_only) ? 0444 : 0666;
    OpenEntry e;
    e.access = access_read_write;
    e.host = r.host;
    e.drive = r.drive;
    e.fail_on_critical = ctx.fail_on_critical;
    e.compat = true;
    int fd = -1;
    struct stat fst {};
    // A file that another program deletes between our open and the sharing
    // test is made again.
    for (int attempt = 0;; ++attempt) {
        for (;;) {
            fd = s.open_fd(r.host, O_RDWR | O_CREAT, mode);
            if (fd >= 0) break;
            int err = errno;
            if (err == ENOENT) return fail(s.missing_code(r.host));
            if (err == EROFS) return fail(dos_error::access_denied);
            Decision d = s.decide(err, ctx);
            if (d.what == Decision::retry) continue;
            return fail(d.code);
        }
        if (s.sys->fstat(fd, &fst) != 0) {
            int err = errno;
            s.close_fd(fd);
            return fail(s.errno_code(err));
        }
        e.id = {static_cast<std::uint64_t>(fst.st_dev), static_cast<std::uint64_t>(fst.st_ino)};
        auto granted = s.acquire_sharing(fd, access_read_write, share_compatibility, e.id);
        if (granted == State::Sharing::granted || granted == State::Sharing::unshared) break;
        s.close_fd(fd);
        if (granted == State::Sharing::failed) return fail_lock(s.lock_error);
        if (granted == State::Sharing::conflict || attempt == 2)
            return fail(dos_error::access_denied, dos_error::sharing_violation);
    }
    e.fd = fd;
    if (fst.st_size != 0) {
        for (;;) {
            if (s.sys->ftruncate(fd, 0) == 0) break;
            Decision d = s.decide(errno, ctx);
            if (d.what == Decision::retry) continue;
            s.close_fd(fd);
            return fail(d.code);
        }
    }
    if ((attributes & attr_read_only) && (fst.st_mode & 0222))
        s.sys->chmod(r.host.c_str(), fst.st_mode & 07555);
    handle = *slot;
    s.handles[handle] = std::move(e);
    return dos_error::none;
}

std::uint16_t DosFiles::close(Handle handle) {
    clear_last_error();  // 0 unless this call fails
    State& s = *state_;
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return fail(dos_error::invalid_handle);
    OpenEntry e = std::move(it->second);
    s.handles.erase(it);
    if (e.is_command) return s.finish_command(e, *this);
    if (e.fd < 0) return dos_error::none;
    if (s.sys->close(e.fd) == 0 || errno == EINTR) return dos_error::none;
    int err = errno;
    // The descriptor is gone whatever happened; a retry has nothing to repeat.
    Decision d = s.decide(err, s.context(e, true));
    if (d.what != Decision::error) return dos_error::none;
    return fail(d.code);
}

std::uint16_t DosFiles::read(Handle handle, std::span<std::uint8_t> buffer, std::size_t& got) {
    clear_last_error();  // 0 unless this call fails
    State& s = *state_;
    got = 0;
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return fail(dos_error::invalid_handle);
    OpenEntry& e = it->second;
    if (e.access == access_write) return fail(dos_error::access_denied);
    // A command's output is not the device's to give.
    if (buffer.empty() || e.is_command) return dos_error::none;
    FailureContext ctx = s.context(e, false);
    WaitBudget budget;
    while (got < buffer.size()) {
        if (e.fd < 0) {
            if (int err = s.connect(e)) {
                Decision d = s.decide(err, ctx);
                if (d.what == Decision::retry) continue;
                if (d.what == Decision::ignore) return dos_error::none;
                return fail(d.code);
            }
        }
        ssize_t n = s.sys->read(e.fd, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            budget.moved();
            got += static_cast<std::size_t>(n);
            // A device gives what it has; only a file is read to the count.
            if (e.character) return dos_error::none;
            continue;
        }
        if (n == 0) return dos_error::none;
        int err = errno;
        if (err == EINTR) continue;
        if (e.character && (err == EAGAIN || err == EWOULDBLOCK)) {
            Wait w = s.wait_ready(e.fd, POLLIN, budget);
            if (w == Wait::ready) continue;
            if (w == Wait::terminated) return fail(State::silent_failure(ctx));
        }
        Decision d = s.decide(err, ctx);
        if (d.what == Decision::retry) continue;
        if (d.what == Decision::ignore) return dos_error::none;
        return fail(d.code);
    }
    return dos_error::none;
}

std::uint16_t DosFiles::write(Handle handle, std::span<const std::uint8_t> data,
                              std::size_t& written) {
    clear_last_error();  // 0 unless this call fails
    State& s = *state_;
    written = 0;
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return fail(dos_error::invalid_handle);
    OpenEntry& e = it->second;
    if (e.access == access_read) return fail(dos_error::access_denied);
    FailureContext ctx = s.context(e, true);
    if (data.empty()) {
        if (e.character) return dos_error::none;
        // A write of nothing sets the length of the file to the position.
        for (;;) {
            off_t pos = s.sys->lseek(e.fd, 0, SEEK_CUR);
            if (pos >= 0 && s.sys->ftruncate(e.fd, pos) == 0) return dos_error::none;
            int err = errno;
            if (err == ENOSPC || err == EDQUOT || err == EFBIG) return dos_error::none;
            Decision d = s.decide(err, ctx);
            if (d.what == Decision::retry) continue;
            if (d.what == Decision::ignore) return dos_error::none;
            return fail(d.code);
        }
    }
    WaitBudget budget;
    while (written < data.size()) {
        if (e.fd < 0) {
            if (int err = s.connect(e)) {
                Decision d = s.decide(err, ctx);
                if (d.what == Decision::retry) continue;
                if (d.what == Decision::ignore) {
                    written = data.size();
                    return dos_error::none;
                }
                return fail(d.code);
            }
        }
        ssize_t n = e.character
                        ? s.sys->write_nosignal(e.fd, data.data() + written, data.size() - written)
                        : s.sys->write(e.fd, data.data() + written, data.size() - written);
        if (n > 0) {
            budget.moved();
            written += static_cast<std::size_t>(n);
            continue;
        }
        int err = n == 0 ? EAGAIN : errno;
        if (err == EINTR) continue;
        // A full disk is a short count, as under DOS; the host's reason is
        // kept for whoever reports the short count.
        if (!e.character && (err == ENOSPC || err == EDQUOT || err == EFBIG)) {
            host_error_ = err;
            return dos_error::none;
        }
        if (e.character && (err == EAGAIN || err == EWOULDBLOCK)) {
            Wait w = s.wait_ready(e.fd, POLLOUT, budget);
            if (w == Wait::ready) continue;
            if (w == Wait::terminated) return fail(State::silent_failure(ctx));
        }
        if (e.character && err == EPIPE && !e.descriptor) {
            // The reader went away; a retry looks for a new one (a command
            // device's command is not run again).
            if (e.is_command) {
                s.release_command(e);
                e.command_failed = true;
            } else {
                s.close_fd(e.fd);
                e.fd = -1;
            }
        }
        Decision d = s.decide(err, ctx);
        if (d.what == Decision::retry) continue;
        if (d.what == Decision::ignore) {
            written = data.size();
            return dos_error::none;
        }
        return fail(d.code);
    }
    return dos_error::none;
}

std::uint16_t DosFiles::seek(Handle handle, std::int64_t offset, SeekFrom from,
                             std::uint64_t& position) {
    clear_last_error();  // 0 unless this call fails
    State& s = *state_;
    position = 0;
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return fail(dos_error::invalid_handle);
    OpenEntry& e = it->second;
    if (e.character) return dos_error::none;
    int whence = from == SeekFrom::start     ? SEEK_SET
                 : from == SeekFrom::current ? SEEK_CUR
                                             : SEEK_END;
    off_t r = s.sys->lseek(e.fd, static_cast<off_t>(offset), whence);
    if (r < 0) return fail(s.errno_code(errno));
    position = static_cast<std::uint64_t>(r);
    return dos_error::none;
}

std::uint16_t DosFiles::remove(std::string_view path) {
    clear_last_error();  // 0 unless this call fails
    lock_problem_.clear();
    State& s = *state_;
    Resolved r = s.resolve(path);
    if (r.error) return fail(r.error);
    if (r.device || r.last.empty() || has_wildcard(r.last))
        return fail(r.device ? dos_error::access_denied : dos_error::file_not_found);
    struct stat st {};
    if (s.sys->lstat(r.host.c_str(), &st) != 0)
        return fail(errno == ENOENT ? s.missing_code(r.host) : s.errno_code(errno));
    if (S_ISDIR(st.st_mode)) return fail(dos_error::access_denied);
    struct stat target {};
    const bool linked = S_ISLNK(st.st_mode) && s.sys->stat(r.host.c_str(), &target) == 0;
    // A pipe or a device node stands for a device, and devices are not deleted.
    if ((!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) || (linked && !S_ISREG(target.st_mode)))
        return fail(dos_error::access_denied);
    if (linked ? read_only_attribute(target) : read_only_attribute(st)) return fail(dos_error::access_denied);
    // Under sharing a file that is open anywhere cannot be deleted.
    int probe = S_ISREG(st.st_mode) ? s.open_fd(r.host, O_RDONLY | O_NONBLOCK) : -1;
    const State::Sharing use = probe >= 0 ? s.test_unused(probe) : State::Sharing::granted;
    if (use == State::Sharing::conflict || use == State::Sharing::failed) {
        s.close_fd(probe);
        if (use == State::Sharing::failed) return fail_lock(s.lock_error);
        return fail(dos_error::access_denied, dos_error::sharing_violation);
    }
    int rc = s.sys->unlink(r.host.c_str());
    int err = errno;
    s.close_fd(probe);
    if (rc == 0) return dos_error::none;
    if (err == ENOENT) return fail(s.missing_code(r.host));
    return fail(s.errno_code(err));
}

bool DosFiles::is_symbolic_link(std::string_view path) const {
    const State& s = *state_;
    Resolved r = s.resolve(path);
    if ((r.error && r.error != dos_error::file_not_found) || r.device || !r.exists ||
        r.last.empty())
        return false;
    struct stat st {};
    return s.sys->lstat(r.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::uint16_t DosFiles::commit(Handle handle) {
    clear_last_error();  // 0 unless this call fails
    State& s = *state_;
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return fail(dos_error::invalid_handle);
    OpenEntry& e = it->second;
    if (e.character || e.fd < 0) return dos_error::none;
    // As under DOS the commit takes a spare handle for a moment: a full
    // handle table makes it fail the same way.
    if (!s.free_handle()) return fail(dos_error::too_many_open_files);
    int copy = s.sys->dup(e.fd);
    if (copy < 0) return fail(s.errno_code(errno));
    s.sys->close(copy);
    for (;;) {
        if (s.sys->fsync(e.fd) == 0) return dos_error::none;
        int err = errno;
        if (err == EINTR) continue;
        if (err == EINVAL || err == EROFS) return dos_error::none;  // nothing to make durable
        Decision d = s.decide(err, s.context(e, true));
        if (d.what == Decision::retry) continue;
        if (d.what == Decision::ignore) return dos_error::none;
        return fail(d.code);
    }
}

std::uint16_t DosFiles::find_first(std::string_view pattern, std::uint8_t attributes,
                                   FindResult& found) {
    clear_last_error();  // 0 unless this call fails
    State& s = *state_;
    found = FindResult{};
    ParsedPath p;
    if (std::uint16_t err = s.parse(pattern, p)) return fail(err);
    if (p.components.empty()) return fail(dos_error::no_more_files);
    std::string dir;
    if (std::uint16_t err = s.walk_directories(p, p.components.size() - 1, dir)) return fail(err);
    const std::string& want = p.components.back();
    if (!has_wildcard(want)) {
        if (auto dev = device_named(want)) {
            found.name = *dev;
            return dos_error::none;
        }
    }
    DIR* d = s.sys->opendir(dir.c_str());
    if (!d) return fail(errno == EACCES ? dos_error::access_denied : dos_error::path_not_found);
    std::vector<FindResult> hits;
    while (struct dirent* ent = s.sys->readdir(d)) {
        std::string_view n = ent->d_name;
        if (n == "." || n == "..") continue;
        if (!match_dos_pattern(want, n)) continue;
        struct stat st {};
        if (s.sys->stat(join_host(dir, n).c_str(), &st) != 0) continue;
        FindResult f;
        f.name = std::string(n);
        if (S_ISDIR(st.st_mode)) f.attributes |= attr_directory;
        if (n.front() == '.') f.attributes |= attr_hidden;
        if (read_only_attribute(st)) f.attributes |= attr_read_only;
        if (S_ISREG(st.st_mode)) f.attributes |= attr_archive;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) f.attributes |= attr_system;
        std::uint8_t special = f.attributes & (attr_directory | attr_hidden | attr_system);
        if ((special & ~attributes) != 0) continue;
        f.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        hits.push_back(std::move(f));
    }
    s.sys->closedir(d);
    if (hits.empty()) return fail(dos_error::no_more_files);
    // The exact name first, then byte order, so the answer does not depend on the directory's
    // order.
    auto exact =
        std::find_if(hits.begin(), hits.end(), [&](const FindResult& f) { return f.name == want; });
    if (exact == hits.end())
        exact = std::min_element(
            hits.begin(), hits.end(),
            [](const FindResult& a, const FindResult& b) { return a.name < b.name; });
    found = *exact;
    return dos_error::none;
}

std::uint16_t DosFiles::file_size(Handle handle, std::uint64_t& size) {
    clear_last_error();  // 0 unless this call fails
    State& s = *state_;
    size = 0;
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return fail(dos_error::invalid_handle);
    if (it->second.character || it->second.fd < 0) return dos_error::none;
    struct stat st {};
    if (s.sys->fstat(it->second.fd, &st) != 0) return fail(s.errno_code(errno));
    size = static_cast<std::uint64_t>(st.st_size);
    return dos_error::none;
}

bool DosFiles::is_device(Handle handle) const {
    auto it = state_->handles.find(handle);
    return it != state_->handles.end() && it->second.character && !it->second.descriptor;
}

std::size_t DosFiles::open_count() const {
    return state_->handles.size();
}

std::uint16_t DosFiles::qualify(std::string_view path,
                                const std::function<std::uint8_t(std::uint8_t)>& upper,
                                std::string& qualified) const {
    qualified.clear();
    ParsedPath p;
    if (std::uint16_t err = state_->parse(path, p)) return err;
    std::string out;
    out.push_back(p.drive);
    out += ":\\";
    for (std::size_t i = 0; i < p.components.size(); ++i) {
        if (i) out.push_back('\\');
        out += p.components[i];
    }
    for (char& c : out) {
        auto b = static_cast<std::uint8_t>(c);
        c = static_cast<char>(upper ? upper(b) : static_cast<std::uint8_t>(ascii_upper(c)));
    }
    qualified = std::move(out);
    return dos_error::none;
}

std::string DosFiles::host_path(std::string_view path) const {
    Resolved r = state_->resolve(path);
    if (r.error && r.error != dos_error::file_not_found) return {};
    if (r.device && (r.error || Settings::device_command(r.host))) return {};
    return r.host;
}

std::optional<FileIdentity> DosFiles::identity(std::string_view path) const {
    Resolved r = state_->resolve(path);
    if (r.error || !r.exists) return std::nullopt;
    if (r.device && Settings::device_command(r.host)) return std::nullopt;
    struct stat st {};
    if (state_->sys->stat(r.host.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> DosFiles::identity(Handle handle) const {
    auto it = state_->handles.find(handle);
    if (it == state_->handles.end() || it->second.fd < 0) return std::nullopt;
    struct stat st {};
    if (state_->sys->fstat(it->second.fd, &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

char DosFiles::current_drive() const {
    return state_->drive;
}

std::string DosFiles::current_directory(char drive) const {
    const State& s = *state_;
    char d = ascii_upper(drive);
    if (!s.drive_mapped(d)) return {};
    if (d != s.drive || s.cwd.empty()) return "\\";
    std::string out;
    for (const std::string& c : s.cwd) {
        out.push_back('\\');
        out += ascii_upper(c);
    }
    return out;
}

std::string DosFiles::current_host_directory() const {
    return state_->settings.working_directory;
}

std::optional<std::string> DosFiles::dos_path_of_host(std::string_view host) const {
    const State& s = *state_;
    std::string dir(host);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty() || dir.front() != '/') dir = join_host(s.settings.working_directory, dir);
    auto covers = [&](const std::string& root) {
        if (root == "/") return true;
        return dir == root || (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
                               dir[root.size()] == '/');
    };
    int best = -1;
    for (int d = 0; d < 26; ++d) {
        if (!s.roots[d] || !covers(*s.roots[d])) continue;
        if (best < 0 || d == 2 || (best != 2 && s.roots[d]->size() > s.roots[best]->size()))
            best = d;
    }
    if (best < 0) return std::nullopt;
    const std::string& root = *s.roots[best];
    std::string out;
    out.push_back(static_cast<char>('A' + best));
    out += ":\\";
    std::string_view rest(dir);
    rest.remove_prefix(root == "/" ? 1 : std::min(rest.size(), root.size() + 1));
    for (char c : rest) out.push_back(c == '/' ? '\\' : c);
    return out;
}

}  // namespace platform
