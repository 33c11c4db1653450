// What the parts of the DOS file services share behind the DosFiles facade:
// the state of one program's DOS, the open-file entry and the helpers more
// than one part uses. Paths and name matching live in dos_paths.cpp,
// devices and their waits in dos_devices.cpp, the sharing between our
// processes in dos_sharing.cpp, the windows mapped onto files in
// file_window.cpp, and the handle table in dos_files.cpp. Only those files
// include this header.
#pragma once

#include <poll.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/command_device.h"
#include "platform/dos_files.h"
#include "platform/settings.h"
#include "platform/syscalls.h"

namespace platform {

namespace dos_internal {

char ascii_upper(char c);
std::string ascii_upper(std::string_view s);
bool has_wildcard(std::string_view s);
std::string join_host(const std::string& dir, std::string_view name);
std::string parent_of(const std::string& host);
std::pair<std::string_view, std::string_view> split_extension(std::string_view name);

bool read_only_attribute(const struct stat& st);
// Whether a DOS device name is a printer or serial port (not NUL or CON).
bool is_port_name(std::string_view device);
std::uint16_t dos_error_of(int err);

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
    bool character = false;   // device or pipe: never blocks, no sharing
    bool descriptor = false;  // a copy of a descriptor the process was given (its standard output)
    bool port = false;        // a printer or serial port opened by its DOS name
    std::string label;        // device name for the critical-error call
    std::string host;         // for a command device: the command
    bool is_command = false;
    RunningCommand command;        // while a command device's command runs
    bool command_started = false;  // in this open
    bool command_failed = false;   // ended before the open did: the job is lost
    int host_flags = 0;            // for reconnecting a device that was not ready
    char drive = 'C';
    bool fail_on_critical = false;
    bool compat = false;
    FileIdentity id;
    // A file written whole and committed at its end: the bytes written since
    // its disk writes were last started, and up to where they were.
    bool write_out_early = false;
    std::uint64_t not_started = 0;
    off_t started_to = 0;  // the end of the stretches handed over so far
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

}  // namespace dos_internal

struct DosFiles::State {
    using ParsedPath = dos_internal::ParsedPath;
    using Resolved = dos_internal::Resolved;
    using OpenEntry = dos_internal::OpenEntry;
    using FailureContext = dos_internal::FailureContext;
    using Decision = dos_internal::Decision;
    using Wait = dos_internal::Wait;
    using WaitBudget = dos_internal::WaitBudget;

    Settings settings;
    std::shared_ptr<const SysCalls> sys;
    std::map<Handle, OpenEntry> handles;
    CriticalErrorHandler critical;
    char drive = 'C';
    std::vector<std::string> cwd;  // current directory of the current drive, host case
    std::array<std::optional<std::string>, 26> roots;
    // Files whose handles start their disk writes as they go (write_out_early).
    std::vector<FileIdentity> written_out_early;

    bool drive_mapped(char d) const { return d >= 'A' && d <= 'Z' && roots[d - 'A'].has_value(); }

    // Paths (dos_paths.cpp).
    // The names in one listing of a directory, kept while the directory's
    // times say it is unchanged.
    struct Listing {
        timespec modified{}, changed{};
        bool lasting = false;  // else it is made again at the next lookup
        std::vector<std::string> names;
    };
    // By the directory's device and inode, so that two names of one
    // directory share its listing.
    mutable std::map<std::pair<std::uint64_t, std::uint64_t>, Listing> listings;
    const Listing* listing_of(const std::string& dir, int& err) const;
    std::uint16_t parse(std::string_view path, ParsedPath& out) const;
    std::optional<std::string> match_entry(const std::string& dir, const std::string& name,
                                           int& err, bool* directory = nullptr) const;
    std::uint16_t walk_directories(const ParsedPath& p, std::size_t count, std::string& host) const;
    Resolved resolve(std::string_view path) const;
    std::uint16_t missing_code(const std::string& host) const;

    // Files written whole and committed at their end (dos_files.cpp): the
    // bytes after which a handle starts the disk writes of what it wrote.
    static constexpr std::uint64_t writeback_stretch = 8u << 20;
    bool writes_out_early(const FileIdentity& id) const;
    void start_writeback(OpenEntry& e, std::uint64_t bytes) const;

    // Failures and the critical-error call (dos_files.cpp).
    // The host's errno behind the failure a call is about to report.
    mutable int failed_errno = 0;
    std::uint16_t errno_code(int err) const;
    Decision decide(int err, const FailureContext& c) const;
    FailureContext context(const OpenEntry& e, bool writing) const;

    // Devices and their waits (dos_devices.cpp).
    static std::uint16_t silent_failure(const FailureContext& c);
    std::int64_t now_ms() const { return sys->monotonic_ns() / 1000000; }
    static std::optional<Wait> interruption(WaitBudget& budget);
    Wait wait_ready(int fd, short events, WaitBudget& budget) const;
    Wait wait_command(OpenEntry& e, WaitBudget& budget, bool& ok) const;
    bool release_command(OpenEntry& e) const;
    std::uint16_t finish_command(OpenEntry& e, DosFiles& files) const;
    int own_descriptor(std::string host) const;
    int connect(OpenEntry& e) const;
    void widen_pipe(int fd, const struct stat& st) const;
    std::uint16_t take_descriptor(int own, std::uint8_t access, const Resolved& r,
                                  OpenEntry& e) const;
    void open_command_device(const std::string& command, std::uint8_t access,
                             const std::string& device, OpenEntry& e) const;
    std::uint16_t open_character_device(const Resolved& r, std::uint8_t access, bool have_stat,
                                        const struct stat& st, OpenEntry& e) const;

    // Sharing between our processes (dos_sharing.cpp).
    // What a lock call found: the byte free (or the lock placed), held by
    // another description, or the call itself failed (its errno in lock_error).
    enum class Lock { free, held, failed };
    mutable int lock_error = 0;
    Lock failed_lock() const;
    Lock test_byte(int fd, off_t byte) const;
    Lock set_byte(int fd, short type, off_t byte) const;
    bool holds_compat(const FileIdentity& id) const;
    enum class Gate { entered, foreign, failed };
    Gate enter_gate(int fd) const;
    bool leave_gate(int fd, Gate gate) const;
    // The outcome of the sharing test of one open. `unshared`: the file
    // system has no locks for it and the settings let such files be used
    // without sharing; `failed`: a lock call failed (lock_error).
    enum class Sharing { granted, conflict, deleted, unshared, failed };
    Sharing lock_failure(int fd, Gate gate) const;
    Lock test_bytes(int fd, std::span<const std::pair<bool, off_t>> bytes) const;
    Sharing acquire_sharing(int fd, std::uint8_t access, std::uint8_t share,
                            const FileIdentity& id) const;
    Sharing test_unused(int fd) const;

    // The handle table and host descriptors (dos_files.cpp).
    std::optional<Handle> free_handle() const;
    int open_fd(const std::string& host, int flags, mode_t mode = 0) const;
    void close_fd(int fd) const;
};

}  // namespace platform
