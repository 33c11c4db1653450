// Test data of the redirector: the shared temporary directory and bytes
// that tell blocks apart.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace redirector_test {

using testing_support::TempDir;

// Bytes that differ from block to block, so a lost or doubled block shows.
inline std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace redirector_test
