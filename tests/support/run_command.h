// Runs a command line through /bin/sh and gives back its exit code and what
// it wrote to standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

struct CommandResult {
    int exit = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

inline CommandResult run_command(const std::string& command_line) {
    const TempDir scratch;
    const std::string out = scratch.file("out"), err = scratch.file("err");
    const std::string line = "(" + command_line + ") >'" + out + "' 2>'" + err + "' </dev/null";
    const int status = std::system(line.c_str());
    CommandResult r;
    if (status != -1) r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

}  // namespace testing_support
