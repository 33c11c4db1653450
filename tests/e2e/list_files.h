// The files that make up a mailing list, and their bytes as a test finds
// them: what a run must leave as it was.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

inline const std::vector<std::string> list_files = {
    "DBASE.DAT", "DBASE.K01", "DBASE.K02", "DBASE.K03", "DBASE.K04",  "DBASE.K05",
    "DBASE.K06", "DBASE.K07", "DBASE.K08", "DBASE.MEM", "SYSTEM.DAT", "SYSTEM.K01"};

// The bytes of every list file there is in `dir`, by name.
inline std::map<std::string, std::string> list_bytes(const testing_support::TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& f : list_files) {
        if (dir.exists(f)) files[f] = dir.read(f);
    }
    return files;
}

}  // namespace e2e
