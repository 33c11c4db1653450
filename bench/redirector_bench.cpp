// The redirector's copy against cat(1) of the same print file to the same
// kind of file, each in turn in the same run: 100 MB to a file destination,
// and 10 MB to LPT1 mapped to a host file. The run is the redirector's own
// (its panel drawn into a screen in memory, a keyboard that stays silent and
// a clock that ends the closing pause at once) in a process of its own, so
// that its time and peak are the run's.
//
//   bench_redirector [--rounds N]
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paired_run.h"
#include "platform/dos_files.h"
#include "platform/settings.h"
#include "platform/terminal/display.h"
#include "redirector/redirector.h"
#include "redirector/terminal_console.h"

namespace {

namespace fs = std::filesystem;

// No keys; the ticks run so fast that the pause at the end is over at
// once, while the panel is paced by the real clock as in qdr_out.
class QuietConsole : public redirector::RunConsole {
  public:
    std::optional<redirector::KeyPress> take_key() override { return std::nullopt; }
    void discard_keys() override {}
    bool wait_for_key(int) override { return false; }
    std::uint32_t ticks() override { return now_ += 1000; }
    std::int64_t milliseconds() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   bench::Clock::now().time_since_epoch())
            .count();
    }
    bool break_requested() override { return false; }
    // No key ever arrives, so a prompt would find nobody to answer it.
    bool operator_present() override { return false; }

  private:
    std::uint32_t now_ = 0;
};

// One run from the print file to the destination ("LPT1" reaches `printer`).
int child_copy(const std::string& dir, const std::string& source, const std::string& destination,
               const std::string& printer) {
    platform::Settings settings = platform::Settings::defaults(dir);
    settings.devices["LPT1"] = printer;
    platform::DosFiles dos(std::move(settings));
    platform::MemoryDisplay display;
    redirector::TerminalScreen screen(display);
    QuietConsole console;
    redirector::Redirector run(dos, screen, console);
    return run.run(source + '\xff' + destination);
}

void write_print_file(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    }
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
            return false;
    }
    return x.eof() && y.eof();
}

struct Case {
    const char* what;
    const char* against;
    std::size_t bytes;
    const char* destination;  // as the command tail names it
    double goal;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "--child-copy")
        return child_copy(args[1], args[2], args[3], args[4]);
    int rounds = 3;
    if (args.size() == 2 && args[0] == "--rounds") {
        rounds = std::max(1, std::atoi(args[1].c_str()));
    } else if (!args.empty()) {
        std::fprintf(stderr, "usage: bench_redirector [--rounds N]\n");
        return 1;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string pattern = (fs::temp_directory_path() / "qdrbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    const fs::path printer = dir / "LP0.OUT";

    const Case cases[] = {
        {"qdr_out 100 MB -> file", "cat 100 MB > file", 100u * 1000u * 1000u, "COPY.OUT",
         bench::no_goal},
        {"qdr_out 10 MB -> LPT1 mapped to a file", "cat 10 MB > file", 10u * 1000u * 1000u, "LPT1",
         3.0},
    };
    bool ok = true;
    for (const Case& c : cases) {
        const fs::path source = dir / "SOURCE.PRN";
        write_print_file(source, c.bytes);
        const fs::path copy = std::string(c.destination) == "LPT1" ? printer : dir / "COPY.OUT";
        const bench::Side cat = bench::process({"/bin/cat", source.string()},
                                               bench::to_file((dir / "CAT.OUT").string()));
        const bench::Side run = [&](double& seconds, long& peak) {
            // The printer's file is made afresh each time, as a print spooler's would be.
            fs::remove(printer);
            std::ofstream{printer};
            const bench::Run r = bench::spawn(
                {self, "--child-copy", dir.string(), "SOURCE.PRN", c.destination, printer.string()},
                bench::to_pipe(false));
            seconds = r.wall;
            peak = r.peak_kib;
            return r.ok;
        };
        bench::Pair p;
        if (!bench::paired(rounds, cat, run, p) || !same_file(source, copy)) {
            std::fprintf(stderr, "bench_redirector: %s did not copy the print file\n", c.what);
            ok = false;
            continue;
        }
        bench::print_row(c.what, c.against, p, c.goal);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}
