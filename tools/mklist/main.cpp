// mklist: writes a mailing list (DBASE and SYSTEM files) into a directory.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mklist/mklist.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: mklist DIR (--synthetic N [--seed S] | --csv FILE) [--force]\n"
                 "  writes DBASE.DAT, DBASE.MEM, DBASE.K01-K08, SYSTEM.DAT and SYSTEM.K01 into DIR\n");
    return 2;
}

bool number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, csv;
    unsigned long long count = 0, seed = 1;
    bool synthetic = false;
    mklist::WriteOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--force") {
            options.force = true;
        } else if (a == "--synthetic" && i + 1 < argc) {
            if (!number(argv[++i], count)) return usage();
            synthetic = true;
        } else if (a == "--seed" && i + 1 < argc) {
            if (!number(argv[++i], seed)) return usage();
        } else if (a == "--csv" && i + 1 < argc) {
            csv = argv[++i];
        } else if (!a.empty() && a[0] != '-' && dir.empty()) {
            dir = a;
        } else {
            return usage();
        }
    }
    if (dir.empty() || synthetic == !csv.empty()) return usage();

    mklist::RecordSet list(datafile::dbase_declaration().data_length);
    if (synthetic) {
        list = mklist::synthetic_list(static_cast<std::size_t>(count), seed);
    } else {
        std::ifstream in(csv, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "mklist: cannot read %s\n", csv.c_str());
            return 1;
        }
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string error;
        if (!mklist::read_csv(text, datafile::dbase_declaration(), list, error)) {
            std::fprintf(stderr, "mklist: %s: %s\n", csv.c_str(), error.c_str());
            return 1;
        }
    }
    std::string error;
    if (!mklist::write_list(dir, list, mklist::system_records(), options, error)) {
        std::fprintf(stderr, "mklist: %s\n", error.c_str());
        return 1;
    }
    std::printf("mklist: %zu records written to %s\n", list.size(), dir.c_str());
    return 0;
}
