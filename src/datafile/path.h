// Forming the path of a data file from its declared name, and the paths of
// its memo, log and key files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace datafile {

// DOS name syntax: optional drive, components of 1..8 name characters with
// an optional period and up to 3 extension characters, "." and ".." except
// last, leading blanks ignored, trailing blanks only.
bool valid_name(std::string_view name, const runtime::OptionsTable& options);

// Extensions that belong to a data file's companions and cannot name one.
bool reserved_extension(std::string_view qualified);

struct FormedPath {
    std::uint16_t error = 0;  // 0, 45, 66 or the qualify error
    std::string name;         // the name as formed so far (for 45)
    std::string path;         // fully qualified, upper case
};
FormedPath form_path(runtime::Runtime& rt, std::string_view declared);

// The path with its extension (after the last period of the last
// component) replaced by `ext`, which starts with the period.
std::string with_extension(std::string_view path, std::string_view ext);
// ".K" (or ".I" for an index) and two base-36 digits of n (n <= 255).
std::string key_extension(int n, bool index);

}  // namespace datafile
