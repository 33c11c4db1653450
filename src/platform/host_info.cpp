// Memory figures from the host's page counts.
#include "platform/host_info.h"

#include <unistd.h>

namespace platform {

// Multiplies the host's counts of physical and available pages by its page size; a figure whose
// count or page size sysconf cannot give stays 0.
MemoryFigures memory_figures() {
    MemoryFigures m;
    long page = sysconf(_SC_PAGESIZE);
    long total = sysconf(_SC_PHYS_PAGES);
    long avail = sysconf(_SC_AVPHYS_PAGES);
    if (page > 0 && total > 0)
        m.total = static_cast<std::uint64_t>(total) * static_cast<std::uint64_t>(page);
    if (page > 0 && avail > 0)
        m.available = static_cast<std::uint64_t>(avail) * static_cast<std::uint64_t>(page);
    return m;
}

}  // namespace platform
