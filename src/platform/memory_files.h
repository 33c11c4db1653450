// A file system held in memory, served through the system-call table, so
// that tests and fuzzing run the file services without touching a disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct SysCalls;

// Directories and regular files under "/", reached through the table's
// file calls as a process would reach a real file system: descriptors
// share open file descriptions through dup, a file unlinked while open
// lives on until its last descriptor closes, and the locks (record locks
// of open file descriptions, and flock) hold between the descriptions of
// the one process as the kernel's do.
//
// Where it differs from a host file system it says no the way a host
// would: there are no devices, links or permission checks (the caller is
// treated as the files' owner with every right, as root is); the
// file-creation mask is 022 whatever the process's is; files are
// not sparse, so growing the files past the capacity is ENOSPC (EFBIG for
// ftruncate); a lock request that would have to wait for another
// description of the process gets EDEADLK, since in a process of one
// thread that wait would never end. Calls the file system has no part in
// (poll without any of its descriptors, the clock) go to the base table.
//
// The table keeps the file system alive; several tables may share it.
class MemoryFileSystem {
  public:
    static constexpr std::uint64_t default_capacity = std::uint64_t{1} << 30;

    explicit MemoryFileSystem(std::uint64_t capacity = default_capacity);
    ~MemoryFileSystem();
    MemoryFileSystem(const MemoryFileSystem&) = delete;
    MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

    // The table over this file system; calls outside it go to `base`
    // (the real calls when none is given).
    std::shared_ptr<const SysCalls> calls(std::shared_ptr<const SysCalls> base = nullptr) const;

    // Setting up and looking in, without going through the table.
    // Makes `path` and the directories above it; false when a file is in the way.
    bool make_directories(std::string_view path);
    // Creates or replaces a file's content (its directories are made); false
    // when a directory is in the way or the capacity does not allow it.
    bool write_file(std::string_view path, std::string_view bytes, unsigned mode = 0644);
    // A file's content; nothing when there is no such regular file.
    std::optional<std::string> read_file(std::string_view path) const;
    bool exists(std::string_view path) const;
    // Descriptors open now.
    std::size_t open_descriptors() const;
    // Bytes held by all files, unlinked ones still open included.
    std::uint64_t used() const;
    // A new capacity (existing files stay, even past it).
    void set_capacity(std::uint64_t bytes);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
