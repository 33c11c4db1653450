// DOS file services over POSIX: handles, access and sharing codes, DOS error
// numbers, the extended error, paths with drive letters, devices, find first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_window.h"
#include "platform/settings.h"

namespace platform {

struct SysCalls;

// DOS error numbers as the file services give them back.
namespace dos_error {
constexpr std::uint16_t none = 0;
constexpr std::uint16_t invalid_function = 1;
constexpr std::uint16_t file_not_found = 2;
constexpr std::uint16_t path_not_found = 3;
constexpr std::uint16_t too_many_open_files = 4;
constexpr std::uint16_t access_denied = 5;
constexpr std::uint16_t invalid_handle = 6;
constexpr std::uint16_t insufficient_memory = 8;
constexpr std::uint16_t invalid_access_code = 12;
constexpr std::uint16_t invalid_data = 13;
constexpr std::uint16_t invalid_drive = 15;
constexpr std::uint16_t current_directory = 16;
constexpr std::uint16_t not_same_device = 17;
constexpr std::uint16_t no_more_files = 18;
// 19 + the critical-error kind: what a call that does not go through the
// critical-error call gives for a device or disk failure.
constexpr std::uint16_t write_protected = 19;
constexpr std::uint16_t not_ready = 21;
constexpr std::uint16_t general_failure = 31;
constexpr std::uint16_t sharing_violation = 32;  // extended error only
constexpr std::uint16_t lock_violation = 33;     // extended error only
constexpr std::uint16_t fail_on_critical = 83;   // critical-error call answered Fail
}  // namespace dos_error

// Access codes (low bits of the open mode).
constexpr std::uint8_t access_read = 0;
constexpr std::uint8_t access_write = 1;
constexpr std::uint8_t access_read_write = 2;
// Sharing codes (added to the access code).
constexpr std::uint8_t share_compatibility = 0;
constexpr std::uint8_t share_deny_all = 16;
constexpr std::uint8_t share_deny_write = 32;
constexpr std::uint8_t share_deny_read = 48;
constexpr std::uint8_t share_deny_none = 64;
// Added to the open mode (as DOS's extended open does): a device or disk
// failure gives the call 19 + the failure kind (21 for a device that does
// not take the data now) instead of going to the critical-error call.
constexpr std::uint16_t open_fail_on_critical = 0x2000;

// File attributes for create and find first.
constexpr std::uint8_t attr_read_only = 0x01;
constexpr std::uint8_t attr_hidden = 0x02;
constexpr std::uint8_t attr_system = 0x04;
constexpr std::uint8_t attr_directory = 0x10;
constexpr std::uint8_t attr_archive = 0x20;

enum class SeekFrom : std::uint8_t { start = 0, current = 1, end = 2 };

using Handle = std::uint16_t;

struct DosVersion {
    std::uint8_t major = 3;
    std::uint8_t minor = 30;
};

// What the critical-error call is told, and what it may answer.
enum class CriticalAnswer : std::uint8_t { ignore = 0, retry = 1, abort = 2, fail = 3 };

struct CriticalError {
    bool is_device = false;         // character device (true) or disk (false)
    char drive = 'C';               // for a disk
    std::string device_name;        // for a device: its DOS name, blank padded to 8 ("PRN     ")
    bool writing = false;           // the failing operation was a write
    bool allocation_table = false;  // a block-device failure outside read or write
    std::uint8_t kind = 12;  // 0 write protected, 2 not ready, 4 CRC, 8 sector, 9 paper, 12 general
};
using CriticalErrorHandler = std::function<CriticalAnswer(const CriticalError&)>;

struct FindResult {
    std::string name;  // as the host has it (8.3 is not enforced)
    std::uint8_t attributes = 0;
    std::uint64_t size = 0;
};

// Identity of a host file, for telling whether two names reach one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One program's DOS: its handle table, drive mapping, current directories
// and last errors. Every call returns the DOS error number (0 on success);
// a failing call also leaves its number and extended error behind for the
// halt report, where they stay until the next failure (as DOS's
// get-extended-error has them).
//
// Sharing codes hold between all DosFiles of all our processes on the same
// host files; a conflict is error 5 with extended error 32 (also for a lock
// that another program holds over the whole file, after a bounded wait). A
// lock call that fails for another reason refuses the open with 31 (see
// lock_problem), unless the file system has no such locks and the settings
// say no_sharing. A host file without any write permission bit has the
// read-only attribute.
class DosFiles {
  public:
    explicit DosFiles(Settings settings);
    DosFiles(Settings settings, std::shared_ptr<const SysCalls> calls);
    ~DosFiles();
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;

    // mode = access code + sharing code (+ open_fail_on_critical). A device
    // (or a host pipe or character device) opens without waiting for its
    // other end; one that is not there is found not ready at the first
    // transfer. Sharing codes do not apply to devices. A name that reaches
    // one of the process's own descriptors (/dev/stdout, /dev/fd/N) gives a
    // copy of that descriptor, as it was handed to the process.
    std::uint16_t open(std::string_view path, std::uint16_t mode, Handle& handle);
    // Creates the file, or truncates an existing one, and opens it for
    // read/write in compatibility mode. `flags` takes open_fail_on_critical.
    std::uint16_t create(std::string_view path, std::uint8_t attributes, Handle& handle,
                         std::uint16_t flags = 0);
    std::uint16_t close(Handle handle);
    // A short count on a file is the end of the file.
    std::uint16_t read(Handle handle, std::span<std::uint8_t> buffer, std::size_t& got);
    // A read from byte `offset` of a file that leaves the handle's position
    // where it was (one system call where a seek and a read took two). On a
    // device, which has no position, it is a plain read.
    std::uint16_t read_at(Handle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                          std::size_t& got);
    // A full disk is a short count, not an error, as under DOS. A write of
    // zero bytes sets the file's length to the current position.
    std::uint16_t write(Handle handle, std::span<const std::uint8_t> data, std::size_t& written);
    std::uint16_t seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position);
    std::uint16_t remove(std::string_view path);
    // Whether the name is a symbolic link on the host (dangling or not): a
    // name that stands for another file, which whoever writes to it reaches.
    bool is_symbolic_link(std::string_view path) const;
    // Commits the handle's data to disk (DOS: duplicate the handle, close the duplicate).
    std::uint16_t commit(Handle handle);
    // The regular host file at `host` (links followed) is to be written
    // from its start and committed at its end: from now on, a handle opened
    // on it starts the disk writes of each completed stretch of a few MiB
    // without waiting for them, so that the commit has little left to do.
    // Only a hint: where the host does not take it, nothing else changes.
    void write_out_early(const std::string& host);
    // The first host name that matches the pattern's last component (* and ?
    // as DOS has them, without regard to case); directories, hidden (host
    // names beginning with a dot) and system entries only when asked for.
    // 18 when nothing matches, 3 when the directory is missing.
    std::uint16_t find_first(std::string_view pattern, std::uint8_t attributes, FindResult& found);
    std::uint16_t file_size(Handle handle, std::uint64_t& size);
    // A window onto a disk file open for reading, from byte `offset` (a
    // multiple of the host's page) for `length` bytes or to the file's end,
    // whichever comes first. False, the window empty and no error set,
    // where the file cannot be mapped (a device, a pipe, a file system
    // without mappings, a file open only for writing) or has no byte at
    // `offset`: the caller reads it instead.
    bool map_window(Handle handle, std::uint64_t offset, std::size_t length, FileWindow& window);
    // A device, or a pipe or device node opened by its name. A descriptor
    // the process was handed (its standard output) is not one even when a
    // pipe stands behind it: it is the process's own stream, whose writes
    // may be gathered.
    bool is_device(Handle handle) const;
    // A printer or serial port (PRN, LPT1-3, COM1-4, AUX) opened by its DOS
    // name, whatever the settings map it to: a device whose refusals the
    // operator answers write by write.
    bool is_port(Handle handle) const;
    // Handles open now (for tests and the dump file).
    std::size_t open_count() const;

    // Fully qualified DOS path: drive, colon, directory from the root, name,
    // "." and ".." worked out, every byte through `upper` (ASCII letters when
    // none is given). The name ends at a zero byte, as an ASCIIZ name does.
    // Gives 15 for a drive without mapping; 3 for an empty path, one that
    // climbs above the root, has an empty component (a doubled or trailing
    // separator) or a colon after the drive; 0 otherwise.
    std::uint16_t qualify(std::string_view path,
                          const std::function<std::uint8_t(std::uint8_t)>& upper,
                          std::string& qualified) const;
    // The host path a DOS path reaches (existing names matched without regard
    // to case; devices give their mapped host file). Empty when it cannot be mapped.
    std::string host_path(std::string_view path) const;
    // Identity of the host file a DOS path or an open handle reaches.
    std::optional<FileIdentity> identity(std::string_view path) const;
    std::optional<FileIdentity> identity(Handle handle) const;

    char current_drive() const;
    // "\DIR\SUB" or "\" (upper case, no drive letter); empty for a drive without mapping.
    std::string current_directory(char drive) const;
    // Host directory that stands for the current directory (the run's working directory).
    std::string current_host_directory() const;
    // The DOS path of a host directory or file (for the directories of the
    // host's PATH): C: when its root holds it, else the drive whose root does
    // most closely. Names keep their host case. None when no drive holds it.
    std::optional<std::string> dos_path_of_host(std::string_view host) const;
    // What the dump file reports: this layer offers all of DOS 3.30 the
    // programs use, file sharing included, so nothing asks for less.
    DosVersion version() const { return {}; }

    std::uint16_t last_error() const { return last_error_; }
    std::uint16_t extended_error() const { return extended_error_; }
    void clear_last_error();
    // The host's error number behind the most recent failure (a full disk's
    // short count included), 0 when that failure had no host reason. It
    // stays until the next failure, so that the statement that reports a
    // failure can still name it after the calls that followed.
    int host_error() const { return host_error_; }
    // Why the last open, create or delete was refused with 31 when a lock
    // call of the sharing failed (for another reason than another program's
    // lock); empty otherwise. Kept until the next of those calls.
    const std::string& lock_problem() const { return lock_problem_; }

    void set_critical_error_handler(CriticalErrorHandler handler);
    const Settings& settings() const;

  private:
    struct State;
    std::uint16_t read_from(Handle handle, const std::uint64_t* offset,
                            std::span<std::uint8_t> buffer, std::size_t& got);
    std::uint16_t fail(std::uint16_t code, std::uint16_t extended = 0);
    std::uint16_t fail_lock(int err);
    std::unique_ptr<State> state_;
    std::string lock_problem_;
    std::uint16_t last_error_ = 0;
    std::uint16_t extended_error_ = 0;
    int host_error_ = 0;
};

}  // namespace platform
