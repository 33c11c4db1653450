// Sharing codes between all our processes on the same host files, kept as
// locks that every open places on its file, and the gate that makes the
// test and the placing of those locks one step.
#include <sys/file.h>

#include <algorithm>
#include <cstring>

#include "platform/dos_files_internal.h"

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

// One byte of the sharing area, as a lock request of the given type.
struct flock share_byte(short type, off_t byte) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = share_base + byte;
    fl.l_len = 1;
    fl.l_pid = 0;
    return fl;
}

// A lock call refused for want of file-description locks on the file's
// file system, not for another program's lock.
bool locks_unsupported(int err) {
    return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
}

}  // namespace

DosFiles::State::Lock DosFiles::State::failed_lock() const {
    lock_error = errno;
    return Lock::failed;
}

DosFiles::State::Lock DosFiles::State::test_byte(int fd, off_t byte) const {
    struct flock fl = share_byte(F_WRLCK, byte);
    if (sys->fcntl_lock(fd, F_OFD_GETLK, &fl) != 0) return failed_lock();
    return fl.l_type == F_UNLCK ? Lock::free : Lock::held;
}

DosFiles::State::Lock DosFiles::State::set_byte(int fd, short type, off_t byte) const {
    struct flock fl = share_byte(type, byte);
    if (sys->fcntl_lock(fd, F_OFD_SETLK, &fl) == 0) return Lock::free;
    if (errno == EAGAIN || errno == EACCES) return Lock::held;
    return failed_lock();
}

bool DosFiles::State::holds_compat(const FileIdentity& id) const {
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
DosFiles::State::Gate DosFiles::State::enter_gate(int fd) const {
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

bool DosFiles::State::leave_gate(int fd, Gate gate) const {
    if (gate != Gate::entered || sys->flock(fd, LOCK_UN) == 0) return true;
    failed_lock();
    return false;
}

DosFiles::State::Sharing DosFiles::State::lock_failure(int fd, Gate gate) const {
    if (!settings.no_sharing || !locks_unsupported(lock_error)) return Sharing::failed;
    const int err = lock_error;
    leave_gate(fd, gate);
    lock_error = err;
    return Sharing::unshared;
}

// Other descriptions' locks on any of the bytes: free, held, or failed.
DosFiles::State::Lock DosFiles::State::test_bytes(
    int fd, std::span<const std::pair<bool, off_t>> bytes) const {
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
DosFiles::State::Sharing DosFiles::State::acquire_sharing(int fd, std::uint8_t access,
                                                          std::uint8_t share,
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
DosFiles::State::Sharing DosFiles::State::test_unused(int fd) const {
    const Gate gate = enter_gate(fd);
    if (gate == Gate::failed) return lock_failure(fd, gate);
    for (off_t b = 0; b < share_bytes; ++b) {
        const Lock l = test_byte(fd, b);
        if (l == Lock::failed) return lock_failure(fd, gate);
        if (l == Lock::held) return Sharing::conflict;
    }
    return Sharing::granted;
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

}  // namespace platform
