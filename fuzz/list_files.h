// The files of a small sound list made by the list writer, by name, for
// fuzz targets that damage one of them and keep the others valid.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "mklist/mklist.h"

namespace fuzzing {

// Made once in a temporary directory, read into memory, and the directory removed.
inline std::map<std::string, std::string> sound_list_files(std::size_t records,
                                                           std::uint64_t seed) {
    std::string dir = (std::filesystem::temp_directory_path() / "kavfuzz-list-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    std::string error;
    mklist::WriteOptions o;
    o.force = true;
    if (!mklist::write_list(dir, mklist::synthetic_list(records, seed), mklist::system_records(), o,
                            error))
        std::abort();
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove_all(dir);
    return out;
}

}  // namespace fuzzing
