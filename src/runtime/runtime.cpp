// The per-program runtime and its one halt path: the report, the dump file,
// closing what is open, exit code 255.
#include "runtime/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/host_info.h"

namespace runtime {
namespace {

constexpr std::string_view dump_file_name = "RUNTIME.DMP";
constexpr std::string_view computer_line = "COMPUTER  :PC-AT 80386 8087\r\n";
constexpr std::string_view open_files_heading = "OPEN FILES:\r\n";
constexpr std::string_view dump_end_line = "-------------------\r\n";
constexpr std::size_t dump_path_width = 78;
constexpr int halt_exit_code = 255;

std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm when{};
    if (const std::tm* t = std::localtime(&now)) when = *t;
    return when;
}

// The host has one kind of memory: it stands for conventional memory, for
// the memory-resident part and for all; nothing is paged to disk by us.
MemoryFigures host_memory() {
    platform::MemoryFigures host = platform::memory_figures();
    MemoryFigures m;
    m.conventional = m.ram_vm = m.all = {host.total, host.available};
    return m;
}

std::string memory_line(std::string_view label, const MemoryFigures::Pair& p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s:%7llu %7llu\r\n", std::string(label).c_str(),
                  static_cast<unsigned long long>(p.first),
                  static_cast<unsigned long long>(p.second));
    return buf;
}

// "%3d: %02X %4.4s %c%c%c %-.78s", with "|" for the colon and no trailing blanks.
std::string open_file_line(int number, const RegistryEntry& e) {
    std::string flags = e.owner ? e.owner->dump_flags() : std::string("   ");
    flags.resize(3, ' ');
    for (char& c : flags)
        if (c == '\0') c = ' ';
    std::string kind(kind_name(e.kind));
    char head[64];
    std::snprintf(head, sizeof head, "%3d| %02X %4.4s %s ", number, static_cast<unsigned>(e.handle),
                  kind.c_str(), flags.c_str());
    std::string line = head;
    std::string_view path = e.path;
    path = path.substr(0, path.find('\0'));
    line += path.substr(0, dump_path_width);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += "\r\n";
    return line;
}

}  // namespace

Runtime::Runtime(platform::Settings settings) : dos_(std::move(settings)) {}

Runtime::Runtime(platform::Settings settings, std::shared_ptr<const platform::SysCalls> calls)
    : dos_(std::move(settings), std::move(calls)) {}

Runtime::~Runtime() = default;

void Runtime::load_options() {
    runtime::load_options(dos_, options_);
}

void Runtime::set_critical_error_handler(platform::CriticalErrorHandler handler) {
    dos_.set_critical_error_handler(std::move(handler));
}

void Runtime::halt(std::uint16_t code, std::string_view name_line) {
    Halt h;
    h.code = code;
    h.name_line = std::string(name_line);
    HaltTextInput in;
    in.code = code;
    in.name_line = h.name_line;
    in.os_error = dos_.last_error();
    in.extended_error = dos_.extended_error();
    in.when = local_now();
    h.report = build_halt_text(in);
    error_ = error::run_time_halt;
    before_screen();
    // A handler that halts again (its own screen failing) ends the default way.
    if (halt_handler_ && !halting_) {
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{halting_};
        halting_ = true;
        halt_handler_(*this, h);
    }
    default_halt(h);
}

// A halt from inside the closing (a file whose close fails fatally) is
// reported and recorded as well, but does not start closing again.
void Runtime::default_halt(const Halt& halt) {
    std::fwrite(halt.report.data(), 1, halt.report.size(), stderr);
    std::fflush(stderr);
    append_dump(dump_text(halt));
    if (!ending_) {
        ending_ = true;
        close_all_files();
    }
    std::exit(halt_exit_code);
}

std::string Runtime::dump_text(const Halt& halt) const {
    std::string out = halt.report;
    out += computer_line;
    auto version = dos_.version();
    char os_line[48];
    std::snprintf(os_line, sizeof os_line, "OPER. SYS.:%u.%u\r\n",
                  static_cast<unsigned>(version.major), static_cast<unsigned>(version.minor));
    out += os_line;
    MemoryFigures mem = memory_figures_ ? memory_figures_() : host_memory();
    out += memory_line("CONV MEM  ", mem.conventional);
    out += memory_line("RAM VM    ", mem.ram_vm);
    out += memory_line("DISK VM   ", mem.disk_vm);
    out += memory_line("ALL       ", mem.all);
    const auto& entries = registry_.entries();
    if (!entries.empty()) {
        out += open_files_heading;
        int number = 0;
        for (const auto& e : entries) out += open_file_line(++number, e);
    }
    out += dump_end_line;
    return out;
}

void Runtime::append_dump(std::string_view text) {
    namespace p = platform;
    p::Handle h = 0;
    // A failing disk must not bring up the device prompt while a halt ends.
    const std::uint16_t mode = p::access_write | p::share_deny_none | p::open_fail_on_critical;
    if (dos_.open(dump_file_name, mode, h) != 0) {
        if (dos_.create(dump_file_name, 0, h, p::open_fail_on_critical) != 0) return;
        dos_.close(h);
        if (dos_.open(dump_file_name, mode, h) != 0) return;
    }
    std::uint64_t pos = 0;
    if (dos_.seek(h, 0, p::SeekFrom::end, pos) == 0) {
        auto bytes = std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        while (!bytes.empty()) {
            std::size_t written = 0;
            if (dos_.write(h, bytes, written) != 0 || written == 0) break;
            bytes = bytes.subspan(written);
        }
    }
    dos_.close(h);
}

void Runtime::close_all_files() {
    registry_.close_all([this](const RegistryEntry& e) { dos_.close(e.handle); });
}

}  // namespace runtime
