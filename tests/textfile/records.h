// Record groups for the text-file tests, built the way programs declare them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "values/values.h"

namespace textfile_test {

using values::FieldLayout;

inline FieldLayout field(FieldLayout::Type type, std::size_t offset, std::size_t length = 0) {
    FieldLayout f;
    f.type = type;
    f.offset = offset;
    f.length = length;
    return f;
}
inline FieldLayout text_field(std::size_t offset, std::size_t length) {
    return field(FieldLayout::Type::string, offset, length);
}
inline FieldLayout long_field(std::size_t offset) {
    return field(FieldLayout::Type::long_, offset);
}
inline FieldLayout byte_field(std::size_t offset) {
    return field(FieldLayout::Type::byte, offset);
}
inline FieldLayout real_field(std::size_t offset) {
    return field(FieldLayout::Type::real, offset);
}

// The member of a record (flattened, counted from 0).
inline values::Descriptor member(const values::Descriptor& record, std::size_t i) {
    return record.flat_members().at(i);
}

// The bytes of a record's member as a string.
inline std::string stored(const values::Descriptor& record, std::size_t i) {
    auto b = member(record, i).bytes();
    return std::string(b.begin(), b.end());
}

// Puts raw bytes into a STRING member, padding with blanks.
inline void put_bytes(const values::Descriptor& record, std::size_t i, const std::string& bytes) {
    auto b = member(record, i).bytes();
    std::memset(b.data(), ' ', b.size());
    std::memcpy(b.data(), bytes.data(), std::min(bytes.size(), b.size()));
}

}  // namespace textfile_test
