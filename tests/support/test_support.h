// Shared test helpers: temporary directories, a runtime over one, and a
// halt handler that hands the halt back to the test as an exception.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace testing_support {

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavtest-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

private:
    std::string path_;
};

// Thrown by the test halt handler.
struct HaltCaught : std::runtime_error {
    explicit HaltCaught(const runtime::Halt& h)
        : std::runtime_error("halt " + std::to_string(h.code) + " " + h.name_line), halt(h) {}
    runtime::Halt halt;
};

inline void install_throwing_halt(runtime::Runtime& rt) {
    rt.set_halt_handler([](runtime::Runtime&, const runtime::Halt& h) { throw HaltCaught(h); });
}

// A runtime over the given settings, with the throwing halt handler.
inline std::unique_ptr<runtime::Runtime> make_runtime(platform::Settings settings) {
    auto rt = std::make_unique<runtime::Runtime>(std::move(settings));
    install_throwing_halt(*rt);
    return rt;
}

// A runtime whose current directory is `dir` (C: is the host root, as by default).
inline std::unique_ptr<runtime::Runtime> make_runtime(const std::string& dir) {
    return make_runtime(platform::Settings::defaults(dir));
}

}  // namespace testing_support
