// Any bytes as a DOS path: qualification, host resolution, open, find first.
// Qualified names must come out well formed; nothing may crash or hang.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/dos_files.h"

namespace {

// Builds a small directory tree under /tmp at first use and takes each input as one path into it.
// The path goes through qualify, host_path, identity, open and find_first on a single DosFiles,
// which all inputs share. Names that qualify accepts are checked part by part in check_qualified;
// for the rest, a host path must be absolute and no handle may stay open. The tree is removed when
// the static sandbox is destroyed at exit.
struct Sandbox {
    std::string root;
    std::unique_ptr<platform::DosFiles> dos;

    Sandbox() {
        char pattern[] = "/tmp/kavfuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root = pattern;
        std::filesystem::create_directories(root + "/list/Sub");
        std::filesystem::create_directories(root + "/d");
        for (const char* f : {"/list/DBASE.DAT", "/list/Sub/File.Txt", "/list/ro.dat", "/d/x"}) {
            FILE* out = std::fopen((root + f).c_str(), "w");
            if (out) {
                std::fputs("data", out);
                std::fclose(out);
            }
        }
        ::chmod((root + "/list/ro.dat").c_str(), 0444);
        auto s = platform::Settings::defaults(root + "/list");
        // C: is the sandbox, not the host's root: through /dev/fd or a FIFO
        // an open would wait on whatever the process inherited.
        s.drive_roots[2] = root;
        // Index 3 is the drive after C:, so the directory d can be reached both as this drive's
        // root and as a directory on C:.
        s.drive_roots[3] = root + "/d";
        // No real device is touched.
        for (auto& [name, host] : s.devices) host = "/dev/null";
        dos = std::make_unique<platform::DosFiles>(s);
    }
    ~Sandbox() {
        // DosFiles goes before the tree it works in; the error_code form keeps a failed removal
        // from throwing out of the destructor.
        dos.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Sandbox& sandbox() {
    static Sandbox s;
    return s;
}

// Handles a to z and one byte above 127, so the mapped run also changes a character outside ASCII.
std::uint8_t latin_upper(std::uint8_t b) {
    if (b >= 'a' && b <= 'z') return static_cast<std::uint8_t>(b - 32);
    if (b == 0x84) return 0x8E;
    return b;
}

void check_qualified(const std::string& q) {
    if (q.size() < 3 || q[0] < 'A' || q[0] > 'Z' || q[1] != ':' || q[2] != '\\') std::abort();
    std::string_view rest(q);
    rest.remove_prefix(3);
    if (rest.empty()) return;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos)
            std::abort();
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    Sandbox& box = sandbox();
    platform::DosFiles& dos = *box.dos;
    std::string_view path(reinterpret_cast<const char*>(data), size);

    std::string q;
    std::uint16_t err = dos.qualify(path, nullptr, q);
    if (err == 0) {
        check_qualified(q);
        // Qualifying a qualified path changes nothing.
        std::string again;
        // Both calls pass no case mapping, so the names can be compared byte for byte.
        if (dos.qualify(q, nullptr, again) != 0 || again != q) std::abort();
    } else if (err != platform::dos_error::path_not_found &&
               err != platform::dos_error::invalid_drive) {
        std::abort();
    }
    std::string mapped;
    // The outcome is not checked here; the call only has to survive a mapping that changes bytes.
    dos.qualify(path, latin_upper, mapped);

    std::string host = dos.host_path(path);
    if (!host.empty() && host.front() != '/') std::abort();
    (void)dos.identity(path);

    platform::Handle h = 0;
    // Opening for reading only keeps the shared files as they are for later inputs. Whether the
    // read succeeds does not matter, but a handle that was opened must close without an error.
    if (dos.open(path, platform::access_read | platform::share_deny_none, h) == 0) {
        std::uint8_t buf[16];
        std::size_t got = 0;
        dos.read(h, buf, got);
        if (dos.close(h) != 0) std::abort();
    }
    platform::FindResult found;
    dos.find_first(path, platform::attr_directory | platform::attr_hidden, found);
    if (dos.open_count() != 0) std::abort();
    return 0;
}
