// Arbitrary bytes as mklist's CSV, under each combination of its options:
// the reader must end with a record or an error for every input, and every
// record it hands out must have the declaration's length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mklist/mklist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    mklist::CsvOptions options;
    options.utf8 = (data[0] & 1) != 0;
    options.truncate = (data[0] & 2) != 0;
    options.ignore_extra = (data[0] & 4) != 0;
    // Bytes 1.. are the file, handed out in pieces of a size the input chooses.
    const std::size_t piece = 1 + (data[0] >> 3);
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto& decl = datafile::dbase_declaration();
    std::string error;
    mklist::read_csv(
        [&](char* buf, std::size_t n) {
            n = std::min({n, piece, text.size()});
            std::memcpy(buf, text.data(), n);
            text.remove_prefix(n);
            return static_cast<std::ptrdiff_t>(n);
        },
        decl, options,
        [&](std::span<const std::uint8_t> record, bool, std::string_view memo, std::string&) {
            if (record.size() != decl.data_length) std::abort();
            if (!options.truncate && memo.size() > decl.memo_length) std::abort();
            return true;
        },
        error);
    return 0;
}
