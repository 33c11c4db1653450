// Key values: the components of a key taken from a record and encoded so
// that comparing them as unsigned bytes orders them as the values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "datafile/declaration.h"
#include "runtime/options.h"

namespace datafile {

// At most this many bytes of a string component take part in its key value.
constexpr std::size_t key_string_limit = 300;

// The key value of one key, prepared once: the components' places and a
// byte translation (upper-casing, then the collating table) for strings.
class KeyValueBuilder {
  public:
    KeyValueBuilder(const KeyDescription& key, const runtime::OptionsTable& options);
    std::size_t length() const { return length_; }
    // Writes length() bytes into `out` (which must hold them).
    void build(std::span<const std::uint8_t> record, std::span<std::uint8_t> out) const;

  private:
    struct Part {
        std::uint8_t type;
        std::size_t offset;  // in the record
        std::size_t width;   // bytes taken from the record
        std::size_t place;   // in the key value
        std::size_t take;    // bytes of the encoding that fit the key
    };
    std::size_t length_ = 0;
    bool covers_ = false;
    std::vector<Part> parts_;
    std::array<std::uint8_t, 256> translate_{};
    // What the table amounts to, for the loops that need no lookups.
    enum class Mapping : std::uint8_t { copy, ascii_upper, table } mapping_ = Mapping::table;
};

// Writes key.length bytes into `out` (which must hold them). Components
// that reach past the record contribute blanks for the missing bytes.
void build_key_value(const KeyDescription& key, std::span<const std::uint8_t> record,
                     const runtime::OptionsTable& options, std::span<std::uint8_t> out);
std::vector<std::uint8_t> build_key_value(const KeyDescription& key,
                                          std::span<const std::uint8_t> record,
                                          const runtime::OptionsTable& options);

}  // namespace datafile
