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

namespace platform_testing {

// A fresh directory under the system's temporary directory, removed
// afterwards. (The platform's tests do not reach up into the runtime.)
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavplat-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

  private:
    std::string path_;
};

inline std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class DosFilesTest : public ::testing::Test {
  protected:
    TempDir dir;

    platform::Settings settings() const { return platform::Settings::defaults(dir.path()); }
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
        return st.st_mode & 07777;
    }
};

}  // namespace platform_testing
