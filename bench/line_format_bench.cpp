// The comma-delimited writer alone, over records of the exports' layouts
// filled from the synthetic names and addresses: nanoseconds per line in
// each width of blocks the CPU offers and field by field, each the best of
// several rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_run.h"
#include "runtime/runtime.h"
#include "textfile/line_format.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t lines_per_round = 2'000'000;
constexpr int rounds = 7;
constexpr std::size_t field_by_field = 1;  // not a width: every field converted on its own

// A few records' worth of texts, of the lengths the lists hold.
const std::vector<std::vector<std::string>> samples = {
    {"JONES HARDWARE AND FEED", "1212 NORTH MAIN STREET", "SPRINGFIELD", "IL", "62701"},
    {"SMITH JOHN", "12 ELM", "AUSTIN", "TX", "73301"},
    {"A-1 PLUMBING SUPPLY COMPANY INC", "PO BOX 4417", "SAN FRANCISCO", "CA", "94107"},
};

double ns_per_line(runtime::Runtime& rt, const values::Descriptor& rec, std::size_t width) {
    const std::vector<values::Descriptor> members = rec.flat_members();
    // The records' bytes made once; a line's record is one copy of them,
    // as the export's assignments leave it.
    std::vector<std::vector<std::uint8_t>> images;
    for (const std::vector<std::string>& s : samples) {
        for (std::size_t f = 0; f < members.size() && f < s.size(); ++f) {
            const auto b = members[f].bytes();
            std::fill(b.begin(), b.end(), ' ');
            std::copy_n(s[f].begin(), std::min(s[f].size(), b.size()), b.begin());
        }
        images.emplace_back(rec.bytes().begin(), rec.bytes().end());
    }
    const textfile::DelimitedLayout layout(rec, members, width);
    std::vector<std::uint8_t> out(layout.room());
    std::uint64_t total = 0;
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < lines_per_round; ++i) {
            const std::vector<std::uint8_t>& image = images[i % images.size()];
            std::copy(image.begin(), image.end(), rec.bytes().begin());
            total += layout.format(rt, out.data());
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                          lines_per_round;
        best = std::min(best, ns);
    }
    if (total == 0) std::printf("(no bytes)\n");
    return best;
}

}  // namespace

int main() {
    runtime::Runtime rt(platform::Settings::defaults(std::filesystem::temp_directory_path()));
    std::vector<std::size_t> ways = {field_by_field};
    for (std::size_t w : textfile::block_widths()) ways.push_back(w);
    std::printf("%-6s %-16s %s\n", "record", "way", "ns per line (with the copy of its record)");
    for (const auto& [name, config] : {std::pair{"mail", &exportrun::mail_list_configuration()},
                                       std::pair{"fax", &exportrun::fax_list_configuration()}}) {
        const values::Descriptor rec = values::Descriptor::make_record(config->output_record);
        for (std::size_t way : ways) {
            const std::string label =
                way == field_by_field ? "field by field" : std::to_string(way) + "-byte blocks";
            std::printf("%-6s %-16s %.2f\n", name, label.c_str(), ns_per_line(rt, rec, way));
        }
    }
    return 0;
}
