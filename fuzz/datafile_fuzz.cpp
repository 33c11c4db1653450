// Arbitrary bytes as a data file with its memo and a key file, read through
// OPEN, SET, NEXT to the end, GET and CLOSE: every input must end in an
// error code or a clean halt. The list's files live in memory behind the
// system-call table.
//
// Input: byte 0 chooses the file (even: DBASE, odd: SYSTEM) and, for
// DBASE, which key file the fuzzed bytes replace (the others are valid),
// and in its high four bits the read-ahead (0: the programs' own block of
// 65,024 bytes, larger than any input, so it is read once; n: 2^(n-1)
// bytes, so blocks end inside headers, records and memos); bytes 1-3 the
// length of the data file part, bytes 4-5 the length of the memo part;
// then the data file, the memo file and the key file bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "datafile/datafile.h"
#include "list_files.h"
#include "platform/memory_files.h"
#include "runtime/runtime.h"

namespace {

struct Halted {};

constexpr const char* list_directory = "/list";

// Valid key files of a small list, for the keys the input does not replace.
const std::map<std::string, std::string>& valid_files() {
    static const auto files = fuzzing::sound_list_files(20, 1);
    return files;
}

void put(platform::MemoryFileSystem& fs, const std::string& name, const std::uint8_t* p,
         std::size_t n) {
    if (!fs.write_file(std::string(list_directory) + "/" + name,
                       std::string_view(reinterpret_cast<const char*>(p), n)))
        std::abort();
}

// One runtime over one file system for all inputs; each input leaves
// nothing open.
struct Fixture {
    Fixture() : rt(platform::Settings::defaults(list_directory), fs.calls()) {
        rt.set_halt_handler([](runtime::Runtime&, const runtime::Halt&) { throw Halted{}; });
    }
    platform::MemoryFileSystem fs;
    runtime::Runtime rt;
};

std::size_t take(std::size_t want, std::size_t& left) {
    const std::size_t n = left ? want % (left + 1) : 0;
    left -= n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const bool system = data[0] & 1;
    const std::size_t key_slot = (data[0] >> 1) % 8;
    std::size_t left = size - 6;
    const std::size_t dat_len = take(data[1] | data[2] << 8 | data[3] << 16, left);
    const std::size_t mem_len = take(data[4] | data[5] << 8, left);
    const std::uint8_t* p = data + 6;

    static Fixture fixture;
    platform::MemoryFileSystem& fs = fixture.fs;
    runtime::Runtime& rt = fixture.rt;
    // The valid files are written once; afterwards only the key file the
    // last input replaced is put back.
    static std::string replaced;
    const auto& valid = valid_files();
    if (replaced.empty()) {
        for (const auto& [name, bytes] : valid)
            put(fs, name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } else {
        const auto& bytes = valid.at(replaced);
        put(fs, replaced, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    const std::string base = system ? "SYSTEM" : "DBASE";
    put(fs, base + ".DAT", p, dat_len);
    if (!system) put(fs, "DBASE.MEM", p + dat_len, mem_len);
    const std::string key = base + ".K0" + std::to_string(system ? 1 : key_slot + 1);
    put(fs, key, p + dat_len + mem_len, left);
    replaced = key;

    {
        datafile::DataFile f(system ? datafile::system_declaration()
                                    : datafile::dbase_declaration());
        if (const unsigned ahead = data[0] >> 4) f.set_read_ahead(std::size_t{1} << (ahead - 1));
        int waits = 0;
        f.set_pause([&waits] {
            if (++waits > 2) throw Halted{};
        });
        try {
            const std::uint16_t e = datafile::OPEN(rt, f);
            if (e == 0 || e == 67) {
                datafile::SET(rt, f);
                // Every other memo is built; the text waits for the reader.
                for (bool look = false; datafile::NEXT(rt, f) == 0; look = !look)
                    if (look) f.memo();
                datafile::SET(rt, f, 2);
                datafile::NEXT(rt, f);
                f.memo();
                const std::uint32_t count = f.header().record_count;
                for (std::int32_t n : {1, static_cast<std::int32_t>(count), -1, 0,
                                       static_cast<std::int32_t>(count / 2)})
                    datafile::GET(rt, f, n);
                for (int k = 1; k <= static_cast<int>(f.keys().size()); ++k)
                    datafile::read_key_node(rt, f, k,
                                            f.keys()[static_cast<std::size_t>(k) - 1].header.root);
                datafile::CLOSE(rt, f);
            }
        } catch (const Halted&) {
        }
    }
    rt.close_all_files();
    rt.stacks() = {};  // a halt may have left values behind
    if (fs.open_descriptors() != 0) std::abort();
    return 0;
}
