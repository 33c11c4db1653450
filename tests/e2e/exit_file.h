// The exit code that a test's own shell wrote into its directory
// ("echo $? > exit.code"): the shell reaps the program itself, so the code
// is there the moment the program ends, and the shell outlives the signals
// the test sends the program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace e2e {

// The code once the file holds a whole line; nothing when `timeout` passed first.
inline std::optional<int> exit_code_in(const testing_support::TempDir& dir,
                                       std::chrono::milliseconds timeout,
                                       const std::string& name = "exit.code") {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string code = dir.read(name);
        if (!code.empty() && code.back() == '\n') return std::stoi(code);
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace e2e
