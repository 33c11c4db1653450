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
#include "support/temp_dir.h"

namespace testing_support {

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
