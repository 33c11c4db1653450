// Settings of the platform layer: drive letters and DOS devices mapped to
// host paths, the working directory, the search path.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Settings {
    // Host directory that each drive letter A..Z stands for; C: is "/" by default.
    std::array<std::optional<std::string>, 26> drive_roots;
    // Host directory of the program's current directory (default: the working directory).
    std::string working_directory;
    // DOS device name (upper case, no colon: "PRN", "LPT1", "COM1", "AUX", "NUL", "CON") to host
    // path, or to a shell command when the value starts with "|" (see `device_command`).
    std::map<std::string, std::string> devices;
    // How long a device read or write waits for a device that takes or gives
    // nothing before the device counts as not ready.
    int device_wait_ms = 2000;
    // How long closing a command device waits for the command to finish.
    int command_wait_ms = 10000;
    // The host's PATH, colon separated.
    std::string search_path;
    // NOLOCKS in the environment: field entry leaves the lock keys alone.
    bool no_lock_keys = false;

    // Defaults, then the settings of the environment (docs/platform-settings.md):
    // KAV_DRIVE_<letter>, KAV_DEVICE_<name>, PATH, NOLOCKS. The working directory is the
    // process's.
    static Settings from_environment(
        const std::function<std::optional<std::string>(const char*)>& getenv);
    static Settings from_process_environment();
    // Defaults over the given working directory, no environment read.
    static Settings defaults(std::string working_directory);

    // The drive whose root holds the working directory (C: when it does), or
    // 0 when no drive mapping covers it.
    char current_drive() const;
    // Empty when the settings can be used; otherwise the message to show at start-up.
    std::string problem() const;
    // The directories of the search path, in order (empty entries dropped).
    std::vector<std::string> search_directories() const;

    // The command a device mapping names ("|lp -d Q -o raw" names
    // "lp -d Q -o raw"), or none for a host path. Only the environment sets
    // mappings, so a command is never taken from a file or a typed name.
    static std::optional<std::string> device_command(const std::string& mapping);
};

}  // namespace platform
