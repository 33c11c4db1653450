// Settings of the platform layer: drive letters and DOS devices mapped to
// host paths, the working directory, the search path.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

struct Settings {
    // Host directory that each drive letter A..Z stands for; C: is "/" by default.
    std::array<std::optional<std::string>, 26> drive_roots;
    // Host directory of the program's current directory (default: the working directory).
    std::string working_directory;
    // DOS device name (upper case, no colon: "PRN", "LPT1", "COM1", "AUX", "NUL", "CON") to host path.
    std::map<std::string, std::string> devices;
    // The host's PATH, colon separated.
    std::string search_path;

    // Defaults, then the settings of the environment (documented in README.md).
    static Settings from_environment(const std::function<std::optional<std::string>(const char*)>& getenv);
    static Settings from_process_environment();
    // Defaults over the given working directory, no environment read.
    static Settings defaults(std::string working_directory);
};

}  // namespace platform
