// Key values: the components of a key taken from a record and encoded so
// that comparing them as unsigned bytes orders them as the values.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "datafile/declaration.h"
#include "runtime/options.h"

namespace datafile {

// At most this many bytes of a string component take part in its key value.
constexpr std::size_t key_string_limit = 300;

// Writes key.length bytes into `out` (which must hold them). Components
// that reach past the record contribute blanks for the missing bytes.
void build_key_value(const KeyDescription& key, std::span<const std::uint8_t> record,
                     const runtime::OptionsTable& options, std::span<std::uint8_t> out);
std::vector<std::uint8_t> build_key_value(const KeyDescription& key, std::span<const std::uint8_t> record,
                                          const runtime::OptionsTable& options);

}  // namespace datafile
