// Reading a 1,000,000-record list in file order (SET, then NEXT to the end)
// against copying the same DBASE.DAT and DBASE.MEM to /dev/null with cat,
// in one run, and the peak memory of the reading.
//
//   bench_datafile [records] [directory]
// Without a directory the list is built with mklist in a temporary one (and
// the peak then counts the building too).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "datafile/datafile.h"
#include "mklist/mklist.h"
#include "runtime/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    std::string dir = argc > 2 ? argv[2] : "";
    bool made = false;
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
        made = true;
    }
    if (!std::filesystem::exists(dir + "/DBASE.DAT")) {
        const auto t = Clock::now();
        std::string error;
        if (!mklist::write_list(dir, mklist::synthetic_list(records, 1), mklist::system_records(),
                                {}, error)) {
            std::fprintf(stderr, "bench_datafile: %s\n", error.c_str());
            return 1;
        }
        std::printf("mklist %zu records: %.2f s\n", records, seconds_since(t));
    }
    const std::string cat = "cat '" + dir + "/DBASE.DAT' '" + dir + "/DBASE.MEM' > /dev/null";
    if (std::system(cat.c_str()) != 0) return 1;  // the same warm cache for both

    double best_scan = 1e9, best_cat = 1e9;
    std::size_t live = 0;
    for (int round = 0; round < 5; ++round) {
        runtime::Runtime rt(platform::Settings::defaults(dir));
        datafile::DataFile dbase(datafile::dbase_declaration());
        auto t = Clock::now();
        if (datafile::OPEN(rt, dbase) != 0) {
            std::fprintf(stderr, "bench_datafile: OPEN gives %u\n", rt.error());
            return 1;
        }
        datafile::SET(rt, dbase);
        live = 0;
        while (datafile::NEXT(rt, dbase) == 0) ++live;
        datafile::CLOSE(rt, dbase);
        best_scan = std::min(best_scan, seconds_since(t));

        t = Clock::now();
        if (std::system(cat.c_str()) != 0) return 1;
        best_cat = std::min(best_cat, seconds_since(t));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("SET + NEXT over %zu live records:     %.3f s (best of 5)\n", live, best_scan);
    std::printf("cat DBASE.DAT DBASE.MEM > /dev/null:  %.3f s (best of 5)\n", best_cat);
    std::printf("ratio scan / cat:                     %.2f\n", best_scan / best_cat);
    std::printf("peak memory:                          %.1f MiB%s\n",
                static_cast<double>(usage.ru_maxrss) / 1024, made ? " (with the building)" : "");
    if (made) std::filesystem::remove_all(dir);
    return 0;
}
