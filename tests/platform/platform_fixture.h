// A DosFiles over a temporary directory, with helpers to make host files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/dos_files.h"
#include "platform/syscalls.h"
#include "support/temp_dir.h"

namespace platform_testing {

using testing_support::TempDir;

// The span borrows the characters of s without copying them, so they must outlive it. The literal
// "new" gives 3 bytes, without its terminating zero.
inline std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class DosFilesTest : public ::testing::Test {
  protected:
    TempDir dir;

    platform::Settings settings() const { return platform::Settings::defaults(dir.path()); }
    // Each call builds a separate DosFiles over the same directory, which is how a test plays two
    // programs meeting on one file. A null calls is handed on as it is.
    std::unique_ptr<platform::DosFiles> make(
        std::shared_ptr<const platform::SysCalls> calls = nullptr) const {
        return std::make_unique<platform::DosFiles>(settings(), std::move(calls));
    }
    void mkdir(const std::string& name) const {
        std::filesystem::create_directories(dir.file(name));
    }
    void chmod(const std::string& name, mode_t mode) const {
        ::chmod(dir.file(name).c_str(), mode);
    }
    mode_t mode_of(const std::string& name) const {
        struct stat st {};
        ::stat(dir.file(name).c_str(), &st);
        // Drops the file type bits, so a regular file's 0100444 compares as 0444.
        return st.st_mode & 07777;
    }
};

}  // namespace platform_testing
