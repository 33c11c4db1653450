// What the host tells about itself for the dump file and the redirector's
// end: memory figures.
#pragma once

#include <cstdint>

namespace platform {

struct MemoryFigures {
    std::uint64_t total = 0;      // physical memory, bytes
    std::uint64_t available = 0;  // free for a program now, bytes
};

MemoryFigures memory_figures();

}  // namespace platform
