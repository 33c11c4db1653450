// Default drive and device mapping, and the settings read from the environment.
#include "platform/settings.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// "/a/b/" -> "/a/b", "a//b" -> "a/b"; "/" stays.
std::string tidy_directory(std::string path) {
    // A slash is copied only when the last kept character is not one, and trailing slashes then
    // go, except a lone "/". An empty path stays empty, and "." or ".." parts are kept as written.
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Asks getcwd with 4096 bytes and doubles the buffer while the answer does not fit (ERANGE). The
// last size tried is 2 MiB; that failing, or any other error, gives an empty string.
std::string process_directory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return buf.data();
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

// A path with a leading slash ignores the base. An empty path gives the base itself, and the
// doubled slash left by a base of "/" is tidied away.
std::string absolute(const std::string& path, const std::string& base) {
    if (!path.empty() && path.front() == '/') return tidy_directory(path);
    return tidy_directory(base + "/" + path);
}

// The root must already be tidy. The slash test keeps "/home/a" from covering "/home/ab", where
// index 7 holds 'b'.
bool covers(const std::string& root, const std::string& dir) {
    // "/" ends in the separator itself, so the general test would look for a second slash at index
    // 1 and refuse "/home".
    if (root == "/") return !dir.empty() && dir.front() == '/';
    return dir == root || (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
                           dir[root.size()] == '/');
}

}  // namespace

Settings Settings::defaults(std::string working_directory) {
    Settings s;
    // Index 0 is A:, so 2 is C:.
    s.drive_roots[2] = "/";
    s.working_directory = tidy_directory(absolute(working_directory, process_directory()));
    // DOS counts ports from 1 and the host from 0: LPT1 is /dev/lp0, COM4 is /dev/ttyS3.
    for (int n = 1; n <= 3; ++n)
        s.devices["LPT" + std::to_string(n)] = "/dev/lp" + std::to_string(n - 1);
    for (int n = 1; n <= 4; ++n)
        s.devices["COM" + std::to_string(n)] = "/dev/ttyS" + std::to_string(n - 1);
    s.devices["PRN"] = s.devices["LPT1"];
    s.devices["AUX"] = s.devices["COM1"];
    s.devices["NUL"] = "/dev/null";
    s.devices["CON"] = "/dev/tty";
    return s;
}

Settings Settings::from_environment(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
    std::string cwd = process_directory();
    Settings s = defaults(cwd.empty() ? "/" : cwd);
    if (cwd.empty()) s.working_directory.clear();  // reported by problem()
    for (int d = 0; d < 26; ++d) {
        std::string name = "KAV_DRIVE_";
        name.push_back(static_cast<char>('A' + d));
        if (auto v = getenv(name.c_str())) {
            // An empty value takes the drive away, even the default C:, while an unset variable
            // leaves it as it was.
            if (v->empty())
                s.drive_roots[d].reset();
            else
                s.drive_roots[d] = absolute(*v, cwd);
        }
    }
    // With KAV_DEVICE_LPT1 set to "|lp" and no KAV_DEVICE_PRN, PRN must become "|lp" too, not keep
    // the "/dev/lp0" that defaults() copied.
    bool prn_set = false;
    bool aux_set = false;
    for (const char* dev :
         {"LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4", "PRN", "AUX", "NUL", "CON"}) {
        std::string name = std::string("KAV_DEVICE_") + dev;
        // Unlike a drive, a device set to nothing keeps its default.
        if (auto v = getenv(name.c_str()); v && !v->empty()) {
            s.devices[dev] = *v;
            if (std::string_view(dev) == "PRN") prn_set = true;
            if (std::string_view(dev) == "AUX") aux_set = true;
        }
    }
    // PRN and AUX are other names of LPT1 and COM1 unless set on their own.
    if (!prn_set) s.devices["PRN"] = s.devices["LPT1"];
    if (!aux_set) s.devices["AUX"] = s.devices["COM1"];
    if (auto v = getenv("PATH")) s.search_path = *v;
    // Presence alone counts, so an empty NOLOCKS also sets it.
    s.no_lock_keys = getenv("NOLOCKS").has_value();
    return s;
}

Settings Settings::from_process_environment() {
    return from_environment([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

char Settings::current_drive() const {
    const std::string& wd = working_directory;
    // C: wins even when another drive has a deeper root. Otherwise the longest covering root wins,
    // and the lowest letter on a tie.
    if (drive_roots[2] && covers(tidy_directory(*drive_roots[2]), wd)) return 'C';
    int best = -1;
    std::size_t best_len = 0;
    for (int d = 0; d < 26; ++d) {
        if (!drive_roots[d]) continue;
        std::string root = tidy_directory(*drive_roots[d]);
        if (covers(root, wd) && (best < 0 || root.size() > best_len)) {
            best = d;
            best_len = root.size();
        }
    }
    return best < 0 ? 0 : static_cast<char>('A' + best);
}

std::string Settings::problem() const {
    // Must come first, since front() needs a non-empty string.
    if (working_directory.empty()) return "The working directory cannot be read (was it removed?).";
    if (working_directory.front() != '/')
        return "The working directory \"" + working_directory + "\" is not an absolute host path.";
    if (current_drive() == 0)
        return "The working directory " + working_directory +
               " lies on no DOS drive: set KAV_DRIVE_C (or another KAV_DRIVE_<letter>) to a "
               "directory that holds it.";
    return {};
}

std::vector<std::string> Settings::search_directories() const {
    std::vector<std::string> out;
    std::size_t start = 0;
    // "a::b" gives a and b: the empty piece at 2 is skipped, and start ends at 5, past the size of
    // 4.
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string::npos) end = search_path.size();
        if (end > start) out.push_back(search_path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<std::string> Settings::device_command(const std::string& mapping) {
    if (mapping.empty() || mapping.front() != '|') return std::nullopt;
    // A lone "|" yields an empty command, not nullopt.
    return mapping.substr(1);
}

}  // namespace platform
