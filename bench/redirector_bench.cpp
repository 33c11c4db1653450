// Copy speed of the redirector to a file destination against cat(1) of the
// same 100 MB file, in the same run: best of three each, then the ratio;
// and against a bare loop of the same block I/O, to show the panel's cost.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/settings.h"
#include "platform/terminal/display.h"
#include "redirector/redirector.h"
#include "redirector/terminal_console.h"

namespace {

constexpr std::size_t source_bytes = 100u * 1000u * 1000u;
constexpr int rounds = 3;

// No keys; the clock runs so fast that the pause at the end is over at once.
class QuietConsole : public redirector::RunConsole {
  public:
    std::optional<redirector::KeyPress> take_key() override { return std::nullopt; }
    void discard_keys() override {}
    bool wait_for_key(int) override { return false; }
    std::uint32_t ticks() override { return now_ += 1000; }
    std::int64_t milliseconds() override { return now_; }
    bool break_requested() override { return false; }
    // No key ever arrives, so a prompt would find nobody to answer it.
    bool operator_present() override { return false; }

  private:
    std::uint32_t now_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_cat(const std::string& dir) {
    const std::string command = "cat '" + dir + "/SOURCE.PRN' > '" + dir + "/CAT.OUT'";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
    return seconds_since(start);
}

double time_redirector(const std::string& dir, int& exit_code) {
    platform::DosFiles dos(platform::Settings::defaults(dir));
    platform::MemoryDisplay display;
    redirector::TerminalScreen screen(display);
    QuietConsole console;
    redirector::Redirector run(dos, screen, console);
    const std::string tail = std::string("SOURCE.PRN") + '\xff' + "COPY.OUT";
    const auto start = std::chrono::steady_clock::now();
    exit_code = run.run(tail);
    return seconds_since(start);
}

// The same reads and writes of 2,048 bytes through the file services with
// no panel and no key tests: what the run costs beyond its I/O.
double time_bare_blocks(const std::string& dir) {
    platform::DosFiles dos(platform::Settings::defaults(dir));
    const auto start = std::chrono::steady_clock::now();
    platform::Handle in = 0, out = 0;
    dos.open("SOURCE.PRN", platform::access_read, in);
    dos.create("BARE.OUT", platform::attr_archive, out);
    std::vector<std::uint8_t> block(2048);
    for (;;) {
        std::size_t got = 0, written = 0;
        dos.read(in, block, got);
        if (got == 0) break;
        dos.write(out, std::span<const std::uint8_t>(block.data(), got), written);
    }
    dos.close(in);
    dos.close(out);
    return seconds_since(start);
}

bool same_file(const std::string& a, const std::string& b) {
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

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qdrbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::string dir = pattern;
    {
        std::ofstream out(dir + "/SOURCE.PRN", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        for (std::size_t done = 0; done < source_bytes; done += block.size()) {
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min(block.size(), source_bytes - done)));
        }
    }
    double best_cat = 1e9, best_run = 1e9, best_bare = 1e9;
    int exit_code = -1;
    for (int i = 0; i < rounds; ++i) {
        best_cat = std::min(best_cat, time_cat(dir));
        best_run = std::min(best_run, time_redirector(dir, exit_code));
        best_bare = std::min(best_bare, time_bare_blocks(dir));
    }
    const bool ok = exit_code == 0 && same_file(dir + "/SOURCE.PRN", dir + "/COPY.OUT");
    const double mb = static_cast<double>(source_bytes) / 1e6;
    std::printf("source: %.0f MB, best of %d\n", mb, rounds);
    std::printf("cat:        %8.3f s  %8.1f MB/s\n", best_cat, mb / best_cat);
    std::printf("redirector: %8.3f s  %8.1f MB/s  (exit %d, copy %s)\n", best_run, mb / best_run,
                exit_code, ok ? "identical" : "DIFFERS");
    std::printf("bare 2048-byte read/write loop: %8.3f s  %8.1f MB/s\n", best_bare, mb / best_bare);
    std::printf("ratio redirector/cat: %.2f\n", best_run / best_cat);
    std::printf("ratio redirector/bare loop (cost of panel and key tests): %.2f\n",
                best_run / best_bare);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
