// DOS file services over POSIX: the handle table and the calls on handles,
// open, create and delete, the last errors, and the critical-error call.
// Paths, devices and sharing are in dos_paths.cpp, dos_devices.cpp and
// dos_sharing.cpp.
#include <algorithm>
#include <utility>

#include "platform/dos_files_internal.h"

namespace platform {

namespace {

// Carries out DOS file calls on host descriptors, through a table from handle numbers to open
// entries. open and create turn a path into a file, a device or a descriptor already held, and
// store the entry as their last step, so that a failed open leaves no handle. Reads, writes and
// commits look the entry up, loop over the host call and pass its failures to decide, which maps
// them to a DOS error or lets the critical-error handler choose to retry, ignore or fail. Failures
// are recorded by fail, after the call cleared the last error at its start.
constexpr Handle first_handle = 5;
// Exclusive bound: free_handle tries 5 to 254, so at most 250 handles are open at once.
constexpr Handle handle_limit = 255;

// A named pipe is opened the same way as a device node: no sharing lock is taken, and transfers
// wait for the other end instead of using offsets.
bool is_character_like(const struct stat& st) {
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
}

}  // namespace

namespace dos_internal {

// Read-only means that none of the three write bits is set: 0444 is, 0644 is not. Only the mode
// counts, not who runs the program, and a directory does not qualify.
bool read_only_attribute(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

// The one errno -> DOS error map. ENOENT is 2 here; the callers tell 3
// apart where a directory of the path is missing.
std::uint16_t dos_error_of(int err) {
    // Several host reasons fold into one code, such as EROFS, EBUSY and EEXIST into access denied,
    // so errno_code and decide keep the host's number beside it.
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

}  // namespace dos_internal

using namespace dos_internal;

// Leaves the host's number in failed_errno, where the next call of fail picks it up. A code taken
// straight from dos_error_of would reach fail without it.
std::uint16_t DosFiles::State::errno_code(int err) const {
    failed_errno = err;
    return dos_error_of(err);
}

// Sorts a host failure into an ordinary or a critical one. kind stays -1 for an ordinary one,
// which returns its mapped code without asking anybody. EIO is critical for files and devices
// alike, EROFS only when writing, the others only on a device: ENOSPC on a file is thus an
// ordinary general failure.
DosFiles::State::Decision DosFiles::State::decide(int err, const FailureContext& c) const {
    failed_errno = err;
    int kind = -1;
    if (err == EIO)
        kind = 12;
    else if (err == EROFS && c.writing)
        kind = 0;
    else if (c.device && err == ENOSPC)
        kind = 9;  // a printer port's way of saying it is out of paper
    else if (c.device && (err == ENXIO || err == ENODEV || err == EAGAIN || err == EWOULDBLOCK ||
                          err == EPIPE || err == ENOENT))
        kind = 2;
    if (kind < 0) return {Decision::error, dos_error_of(err)};
    // In this mode the handler is skipped and the kind goes into the code: a device that is not
    // ready, kind 2, gives 21, and EIO, kind 12, gives 31.
    if (c.fail_on_critical) return {Decision::error, static_cast<std::uint16_t>(19 + kind)};
    CriticalError e;
    e.is_device = c.device;
    e.drive = c.drive;
    e.device_name = c.device ? c.label : std::string();
    e.writing = c.writing;
    e.kind = static_cast<std::uint8_t>(kind);
    // With no handler installed the answer is fail, so that the callers' loops end instead of
    // retrying for ever.
    CriticalAnswer answer = critical ? critical(e) : CriticalAnswer::fail;
    switch (answer) {
        case CriticalAnswer::retry:
            return {Decision::retry, 0};
        case CriticalAnswer::ignore:
            // Ignore counts only where the caller can go on as if the call had worked. open and
            // create clear ignorable, since they would have no usable file to hand out.
            if (c.ignorable) return {Decision::ignore, 0};
            return {Decision::error, dos_error::fail_on_critical};
        default:
            // A handler that ends the program never gets here; one that
            // answers abort anyway is taken as fail.
            return {Decision::error, dos_error::fail_on_critical};
    }
}

// The fail-on-critical choice comes from the entry, so the mode given at the open also governs
// later reads, writes and the close.
DosFiles::State::FailureContext DosFiles::State::context(const OpenEntry& e, bool writing) const {
    FailureContext c;
    c.device = e.character;
    c.drive = e.drive;
    c.label = e.label;
    c.writing = writing;
    c.fail_on_critical = e.fail_on_critical;
    return c;
}

// Finds the lowest free number, 6 when 5 and 7 are taken, but does not reserve it: the slot is
// taken only when the caller stores an entry there.
std::optional<Handle> DosFiles::State::free_handle() const {
    for (Handle h = first_handle; h < handle_limit; ++h)
        if (!handles.count(h)) return h;
    return std::nullopt;
}

// Repeats an open that a signal cut short. Descriptors opened here are close-on-exec, so a program
// started later does not inherit them, and a terminal opened as a device does not become the
// controlling terminal of the process.
int DosFiles::State::open_fd(const std::string& host, int flags, mode_t mode) const {
    for (;;) {
        int fd = sys->open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Takes -1 as nothing to close, for a device that is not connected or a probe that did not open.
// It may change errno, so callers that still need it save it first.
void DosFiles::State::close_fd(int fd) const {
    if (fd >= 0) sys->close(fd);
}

DosFiles::DosFiles(Settings settings) : DosFiles(std::move(settings), nullptr) {}

DosFiles::DosFiles(Settings settings, std::shared_ptr<const SysCalls> calls)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.settings = std::move(settings);
    s.sys = calls ? std::move(calls) : real_syscalls();
    for (int d = 0; d < 26; ++d) {
        if (!s.settings.drive_roots[d] || s.settings.drive_roots[d]->empty()) continue;
        // Trailing slashes go, so that /srv/c/ becomes /srv/c and its length can be used to cut a
        // path; a root of / alone stays.
        std::string root = *s.settings.drive_roots[d];
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        s.roots[d] = root;
    }
    // When this gives 0, C becomes the current drive and no directory is entered.
    char cur = s.settings.current_drive();
    s.drive = cur ? cur : 'C';
    if (cur) {
        // Relies on the current drive having got a root in the loop above, and on the working
        // directory beginning with that root.
        const std::string& root = *s.roots[cur - 'A'];
        std::string_view rest = s.settings.working_directory;
        // With root /srv/c and working directory /srv/c/DATA/X the rest is /DATA/X, which splits
        // into DATA and X. A root of / is not cut off, as its slash is also the first separator;
        // the empty part before a slash is skipped.
        rest.remove_prefix(root == "/" ? 0 : root.size());
        std::size_t start = 0;
        while (start < rest.size()) {
            std::size_t end = rest.find('/', start);
            if (end == std::string_view::npos) end = rest.size();
            std::string_view part = rest.substr(start, end - start);
            // At the top of the drive this changes nothing, so the directory cannot climb above
            // the root.
            if (part == "..") {
                if (!s.cwd.empty()) s.cwd.pop_back();
            } else if (!part.empty() && part != ".") {
                s.cwd.emplace_back(part);
            }
            start = end + 1;
        }
    }
}

// Lets go of what is still open without reporting errors. A command is given its time to finish,
// so this may block; a caller that must know how a job ended closes the handle first.
DosFiles::~DosFiles() {
    for (auto& [h, e] : state_->handles) {
        if (e.is_command)
            state_->release_command(e);
        else
            state_->close_fd(e.fd);
    }
}

// Returns the code it records, so that callers can leave with one statement. A sharing conflict
// passes a second code: the program sees access denied, and the extended error says sharing
// violation. The exchange hands the host's number over once, so that it does not stick to a later
// failure that has none.
std::uint16_t DosFiles::fail(std::uint16_t code, std::uint16_t extended) {
    last_error_ = code;
    extended_error_ = extended ? extended : code;
    host_error_ = std::exchange(state_->failed_errno, 0);
    return code;
}

// Also drops a host number that decide left behind for a failure which was then retried or
// ignored.
void DosFiles::clear_last_error() {
    last_error_ = extended_error_ = 0;
    state_->failed_errno = 0;
}

const Settings& DosFiles::settings() const {
    return state_->settings;
}

void DosFiles::set_critical_error_handler(CriticalErrorHandler handler) {
    state_->critical = std::move(handler);
}

// Tries the kinds of target in turn: a descriptor the process already holds, a device that is a
// command, another device or a pipe, and last a file. The first three return before the sharing
// code, so only the last way takes a sharing lock. handle stays 0 unless the open succeeds.
std::uint16_t DosFiles::open(std::string_view path, std::uint16_t mode, Handle& handle) {
    clear_last_error();  // 0 unless this call fails
    lock_problem_.clear();
    State& s = *state_;
    handle = 0;
    // The low three bits hold the access and bits 4 to 6 the sharing: mode 0x42 gives access 2 and
    // share 0x40. Values past the last known one are refused below.
    auto access = static_cast<std::uint8_t>(mode & 0x07);
    auto share = static_cast<std::uint8_t>(mode & 0x70);
    bool fail_on_critical = (mode & open_fail_on_critical) != 0;
    if (access > access_read_write || share > share_deny_none)
        return fail(dos_error::invalid_access_code);

    Resolved r = s.resolve(path);
    if (r.error) return fail(r.error);
    if (r.last.empty() && !r.device) return fail(dos_error::access_denied);  // the root directory
    // Looked for before anything is opened, so that a full table fails without starting a command
    // or making a file.
    auto slot = s.free_handle();
    if (!slot) return fail(dos_error::too_many_open_files);

    OpenEntry e;
    e.access = access;
    e.host = r.host;
    e.drive = r.drive;
    e.fail_on_critical = fail_on_critical;
    e.port = r.device && is_port_name(*r.device);

    // take_descriptor works on a duplicate, so closing the DOS handle leaves the process's own
    // descriptor open.
    if (const int own = r.device ? -1 : s.own_descriptor(r.host); own >= 0) {
        if (std::uint16_t err = s.take_descriptor(own, access, r, e)) return fail(err);
        handle = *slot;
        s.handles[handle] = std::move(e);
        return dos_error::none;
    }

    if (r.device) {
        if (auto command = Settings::device_command(r.host)) {
            // No error comes back from here: a command that could not be started leaves fd at -1
            // and the handle is given out all the same. The first write then tries to connect and
            // meets the error, where the critical-error handler can be asked.
            s.open_command_device(*command, access, *r.device, e);
            handle = *slot;
            s.handles[handle] = std::move(e);
            return dos_error::none;
        }
    }
    struct stat st {};
    // A device may have no host node yet, so a failed stat ends only the file way further down.
    // errno is still read there, so no host call may come in between on that way.
    bool have_stat = s.sys->stat(r.host.c_str(), &st) == 0;
    if (r.device || (have_stat && is_character_like(st))) {
        if (std::uint16_t err = s.open_character_device(r, access, have_stat, st, e))
            return fail(err);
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

    // Write-only access asks for both sides here. What the program may do with the handle is
    // checked against e.access, which makes read_from refuse such a handle.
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
    // Device and inode identify the file whatever name or link led to it, so it matches what
    // write_out_early recorded. They come from the descriptor, not from the earlier stat, since
    // the name may lead to another file by now.
    e.id = {static_cast<std::uint64_t>(fst.st_dev), static_cast<std::uint64_t>(fst.st_ino)};
    e.compat = share == share_compatibility;
    e.write_out_early = access != access_read && s.writes_out_early(e.id);
    // unshared goes on like granted. The other results close the descriptor first, because the
    // entry is not in the table yet and nothing else would close it.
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

// Makes a file or empties an existing one. The order matters: open without truncating, take the
// sharing lock, and only then cut the length. Truncating in the open would empty a file that
// another program holds before the conflict is found.
std::uint16_t DosFiles::create(std::string_view path, std::uint8_t attributes, Handle& handle,
                               std::uint16_t flags) {
    clear_last_error();  // 0 unless this call fails
    lock_problem_.clear();
    State& s = *state_;
    handle = 0;
    if (attributes & (attr_directory | 0x08)) return fail(dos_error::access_denied);
    Resolved r = s.resolve(path);
    // A missing name is the normal case for a create and passes; for a device it is an error, as
    // the next line has it.
    if (r.error && r.error != dos_error::file_not_found) return fail(r.error);
    if (r.error == dos_error::file_not_found && r.device) return fail(r.error);
    if (r.last.empty()) return fail(dos_error::path_not_found);
    // A device is opened instead of made. open resolves the path afresh and does its own error
    // reporting; of the flags only fail-on-critical is passed on.
    if (r.device)
        return open(path,
                    static_cast<std::uint16_t>(access_read_write | (flags & open_fail_on_critical)),
                    handle);
    if (has_wildcard(r.last)) return fail(dos_error::path_not_found);

    struct stat st {};
    if (r.exists && s.sys->stat(r.host.c_str(), &st) == 0) {
        // The write bits are tested here because a privileged process could open such a file for
        // writing in spite of them.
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
    // Counts only when the open makes the file, and the umask still applies. A file made 0444 can
    // be written through this descriptor, since permissions are checked at the open and not at
    // each write.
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
            // decide would call this critical, kind 0, because ctx.writing is set. A create on a
            // read-only file system is plain access denied, without a prompt.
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
        // Only a file found deleted goes round again, for attempts 0, 1 and 2; a conflict ends the
        // create at once.
        if (granted == State::Sharing::conflict || attempt == 2)
            return fail(dos_error::access_denied, dos_error::sharing_violation);
    }
    e.fd = fd;
    e.write_out_early = s.writes_out_early(e.id);
    if (fst.st_size != 0) {
        for (;;) {
            if (s.sys->ftruncate(fd, 0) == 0) break;
            Decision d = s.decide(errno, ctx);
            if (d.what == Decision::retry) continue;
            s.close_fd(fd);
            return fail(d.code);
        }
    }
    // Takes the write bits from a file that existed before: 0644 & 07555 gives 0444, and 0755
    // gives 0555. It comes last, when the descriptor is already open for writing.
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
    // Moved out before the erase destroys it. The handle number is free from here on, even when
    // the close reports an error.
    OpenEntry e = std::move(it->second);
    s.handles.erase(it);
    if (e.is_command) return s.finish_command(e, *this);
    // A device that did not connect, or whose reader went away, has nothing to close.
    if (e.fd < 0) return dos_error::none;
    // EINTR counts as closed: Linux has released the descriptor by then, and a second close could
    // hit one opened since by another thread.
    if (s.sys->close(e.fd) == 0 || errno == EINTR) return dos_error::none;
    int err = errno;
    // The descriptor is gone whatever happened; a retry has nothing to repeat.
    Decision d = s.decide(err, s.context(e, true));
    if (d.what != Decision::error) return dos_error::none;
    return fail(d.code);
}

std::uint16_t DosFiles::read(Handle handle, std::span<std::uint8_t> buffer, std::size_t& got) {
    return read_from(handle, nullptr, buffer, got);
}

std::uint16_t DosFiles::read_at(Handle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                                std::size_t& got) {
    return read_from(handle, &offset, buffer, got);
}

// Serves read and read_at: a null offset reads at the file's position and moves it, a given one
// leaves the position alone. got keeps what arrived before a failure, so an error code can come
// with data.
std::uint16_t DosFiles::read_from(Handle handle, const std::uint64_t* offset,
                                  std::span<std::uint8_t> buffer, std::size_t& got) {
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
    // One budget serves the whole call, and moved() is told whenever data comes, so the limit is
    // on the time without progress and not on the whole transfer.
    WaitBudget budget;
    while (got < buffer.size()) {
        // A device whose other end was not there at the open is connected here, and a retry comes
        // back to the same place.
        if (e.fd < 0) {
            if (int err = s.connect(e)) {
                Decision d = s.decide(err, ctx);
                if (d.what == Decision::retry) continue;
                if (d.what == Decision::ignore) return dos_error::none;
                return fail(d.code);
            }
        }
        // A device has no position: a positioned read of one is a plain read.
        ssize_t n = offset && !e.character
                        ? s.sys->pread(e.fd, buffer.data() + got, buffer.size() - got,
                                       static_cast<off_t>(*offset + got))
                        : s.sys->read(e.fd, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            budget.moved();
            got += static_cast<std::size_t>(n);
            // A device gives what it has; only a file is read to the count.
            if (e.character) return dos_error::none;
            continue;
        }
        // End of the file, or a pipe without a writer: the count is short or 0 and there is no
        // error.
        if (n == 0) return dos_error::none;
        int err = errno;
        if (err == EINTR) continue;
        // The device has nothing yet. A wait that times out or is broken off falls through to
        // decide, where this errno on a device means not ready, so the handler can be asked.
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

// Sends all of data unless something stops it. After a failure written holds what went out before;
// after an ignore it holds the full size, as though the rest had gone too.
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
            // With the position at 100, a file of 300 bytes is cut to 100 and one of 50 grows to
            // 100.
            off_t pos = s.sys->lseek(e.fd, 0, SEEK_CUR);
            if (pos >= 0 && s.sys->ftruncate(e.fd, pos) == 0) return dos_error::none;
            int err = errno;
            // A file that finds no room to grow is no error here, in line with the full disk
            // further down.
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
            if (e.write_out_early) s.start_writeback(e, static_cast<std::uint64_t>(n));
            continue;
        }
        // A write that took nothing sets no errno. Treating it as busy makes a device wait in
        // wait_ready instead of spinning, and makes a file end with an error.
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
        // A descriptor taken over from the process keeps its fd. For the others fd becomes -1,
        // which sends a retry through connect at the top of the loop; bytes already counted in
        // written are not sent again to the new reader.
        if (e.character && err == EPIPE && !e.descriptor) {
            // The reader went away; a retry looks for a new one (a command
            // device's command is not run again).
            if (e.is_command) {
                s.release_command(e);
                // Outlives this call: connect refuses to start the command again, and
                // finish_command fails the close without asking about the same loss twice.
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
    // A device answers position 0 without an error.
    if (e.character) return dos_error::none;
    int whence = from == SeekFrom::start     ? SEEK_SET
                 : from == SeekFrom::current ? SEEK_CUR
                                             : SEEK_END;
    // The position may lie past the end; the file does not grow until something is written there.
    off_t r = s.sys->lseek(e.fd, static_cast<off_t>(offset), whence);
    if (r < 0) return fail(s.errno_code(errno));
    position = static_cast<std::uint64_t>(r);
    return dos_error::none;
}

// Checks the kind of the name, then the write bits, then whether the file is in use, and unlinks
// last. The write bits need a test of their own, because the host's unlink asks for permission on
// the directory and not on the file.
std::uint16_t DosFiles::remove(std::string_view path) {
    clear_last_error();  // 0 unless this call fails
    lock_problem_.clear();
    State& s = *state_;
    Resolved r = s.resolve(path);
    if (r.error) return fail(r.error);
    if (r.device || r.last.empty() || has_wildcard(r.last))
        return fail(r.device ? dos_error::access_denied : dos_error::file_not_found);
    struct stat st {};
    // Looks at a link itself, as unlink removes the link and not its target. linked is true only
    // when the link leads somewhere; a dangling one passes the checks below and is deleted.
    if (s.sys->lstat(r.host.c_str(), &st) != 0)
        return fail(errno == ENOENT ? s.missing_code(r.host) : s.errno_code(errno));
    if (S_ISDIR(st.st_mode)) return fail(dos_error::access_denied);
    struct stat target {};
    const bool linked = S_ISLNK(st.st_mode) && s.sys->stat(r.host.c_str(), &target) == 0;
    // A pipe or a device node stands for a device, and devices are not deleted.
    if ((!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) || (linked && !S_ISREG(target.st_mode)))
        return fail(dos_error::access_denied);
    if (linked ? read_only_attribute(target) : read_only_attribute(st))
        return fail(dos_error::access_denied);
    // Under sharing a file that is open anywhere cannot be deleted.
    int probe = S_ISREG(st.st_mode) ? s.open_fd(r.host, O_RDONLY | O_NONBLOCK) : -1;
    // Without a probe, for a link or a file that cannot be opened for reading, the delete goes on
    // as if the file were unused.
    const State::Sharing use = probe >= 0 ? s.test_unused(probe) : State::Sharing::granted;
    if (use == State::Sharing::conflict || use == State::Sharing::failed) {
        s.close_fd(probe);
        if (use == State::Sharing::failed) return fail_lock(s.lock_error);
        return fail(dos_error::access_denied, dos_error::sharing_violation);
    }
    // The probe is closed only after this, and errno is saved in between because closing may
    // change it.
    int rc = s.sys->unlink(r.host.c_str());
    int err = errno;
    s.close_fd(probe);
    if (rc == 0) return dos_error::none;
    if (err == ENOENT) return fail(s.missing_code(r.host));
    return fail(s.errno_code(err));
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
    // The copy only shows that a host descriptor is to be had; it is closed unused, and fsync
    // works on the entry's own.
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

// Marks an existing regular file by its identity. The list is looked at when a file is opened or
// created, so the mark has to be set before that; handles already open do not change.
void DosFiles::write_out_early(const std::string& host) {
    struct stat st {};
    if (state_->sys->stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    state_->written_out_early.push_back(
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

bool DosFiles::State::writes_out_early(const FileIdentity& id) const {
    return std::find(written_out_early.begin(), written_out_early.end(), id) !=
           written_out_early.end();
}

// Once a stretch is complete its pages are handed to the disk, so that they
// are on their way while the next ones are made. A host that refuses (a file
// system without the call) is not asked again for this handle; the commit
// at the end is what makes the file durable either way.
void DosFiles::State::start_writeback(OpenEntry& e, std::uint64_t bytes) const {
    e.not_started += bytes;
    if (e.not_started < writeback_stretch) return;
    // Set to 0 and not lowered by one stretch, because the range below runs up to the position and
    // takes the surplus along.
    e.not_started = 0;
    // From where the last stretch ended (the start, after a seek back) to
    // the position: pages handed over before are not looked at again.
    const off_t end = sys->lseek(e.fd, 0, SEEK_CUR);
    // With started_to at 8000 and the position at 20000, the 12000 bytes from 8000 are handed
    // over. With the position back at 5000, started_to lies past it and the range is 0 to 5000.
    const off_t from = end >= 0 && e.started_to <= end ? e.started_to : 0;
    if (end < 0 || sys->start_writeback(e.fd, from, end - from) != 0) {
        e.write_out_early = false;
        return;
    }
    e.started_to = end;
}

// Asks the host at each call, so growth through another handle or program shows. A device,
// connected or not, has size 0 without an error.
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

// A descriptor taken over from the process is not reported as a device, even when it is a pipe or
// a terminal, although read and write treat it as one through e.character. An unknown handle gives
// false.
bool DosFiles::is_device(Handle handle) const {
    auto it = state_->handles.find(handle);
    return it != state_->handles.end() && it->second.character && !it->second.descriptor;
}

bool DosFiles::is_port(Handle handle) const {
    auto it = state_->handles.find(handle);
    return it != state_->handles.end() && it->second.port;
}

std::size_t DosFiles::open_count() const {
    return state_->handles.size();
}

// Asks the host instead of returning e.id, which is not filled in for a device opened by its path.
// An entry that is not connected has no identity.
std::optional<FileIdentity> DosFiles::identity(Handle handle) const {
    auto it = state_->handles.find(handle);
    if (it == state_->handles.end() || it->second.fd < 0) return std::nullopt;
    struct stat st {};
    if (state_->sys->fstat(it->second.fd, &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace platform
