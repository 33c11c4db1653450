// Host files for a program that is handed host paths (kav2csv): names
// followed through symbolic links as Unix tools follow them, a file made
// whole under a temporary name and renamed into place, the host's own words
// for its errors, and the signals that ask such a program to end.
#pragma once

#include <memory>
#include <string>

namespace platform {

struct SysCalls;

enum class HostFileKind {
    missing,
    regular,
    directory,
    other
};  // other: a device, a pipe, a socket

struct HostFileInfo {
    HostFileKind kind = HostFileKind::missing;
    unsigned mode = 0;  // permission bits
};

// Where a name leads once its symbolic links are followed.
struct LinkTarget {
    std::string path;  // the last name reached (it may not exist: a dangling link)
    // The name reaches a descriptor the process was given (/dev/stdout,
    // /dev/fd/N): the file behind it is written through that descriptor.
    bool descriptor = false;
};

// Every call gives 0 or the host's error number (host_error_text tells it).
class HostFiles {
  public:
    explicit HostFiles(std::shared_ptr<const SysCalls> calls = nullptr);

    // `path` taken from the working directory when it is relative, as it is
    // otherwise; nothing is resolved (no links followed, no "." taken away).
    int absolute(const std::string& path, std::string& result) const;
    // Follows the links of `path` (an absolute host path) to the name they
    // end at, relative link targets taken from the link's directory.
    int follow_links(const std::string& path, LinkTarget& target) const;
    // What the name is, links followed; a missing name is no error.
    int inspect(const std::string& path, HostFileInfo& info) const;
    // A new empty file of a unique name in `directory`, starting with
    // `prefix`, with the given permission bits.
    int make_temporary(const std::string& directory, const std::string& prefix, unsigned mode,
                       std::string& path) const;
    // Renames `from` over `to` in one step.
    int replace(const std::string& from, const std::string& to) const;
    int remove(const std::string& path) const;
    // The permission bits a new file gets: 0666 less the creation mask.
    unsigned new_file_mode() const;

  private:
    std::shared_ptr<const SysCalls> sys_;
};

// The parts of a host path: the directory its last name is in ("/a/b"
// gives "/a", "/b" gives "/", "b" gives "."), that last name, and a name
// put in a directory with one slash between them.
std::string directory_of(const std::string& path);
std::string last_name(const std::string& path);
std::string join_path(const std::string& directory, const std::string& name);

// The host's description of one of its error numbers ("No space left on device").
std::string host_error_text(int error);

// Whether the host error is a reader gone away (a closed pipe).
bool is_broken_pipe(int error);

// SIGINT, SIGTERM and SIGHUP go to `handler`, which may only record them;
// calls interrupted by them go on.
void install_termination_handler(void (*handler)(int));

// A write to a pipe or socket whose reader went away fails with EPIPE from
// now on instead of ending the process (commands the process starts get
// the default back). Called once at start-up by a program that handles the
// failure itself; without it every such write masks the signal around it.
void ignore_broken_pipe();

// Raises `signal_number` with its default action restored and the signal
// unblocked, so the host ends (or stops) the process as it would for it.
// Safe in a signal handler.
void raise_by_default(int signal_number);

// Ends the process as a write to a closed pipe ends a program of the host:
// by SIGPIPE, its default action restored.
[[noreturn]] void end_by_broken_pipe();

// The host's name of a signal ("SIGTERM").
std::string signal_name(int signal_number);

}  // namespace platform
