// DOS paths on the host: drive letters and current directories, names
// resolved without regard to case, DOS wildcards, and the path queries of
// the facade.
#include <algorithm>

#include "platform/dos_files_internal.h"

namespace platform {

namespace dos_internal {

namespace {

constexpr std::array<std::string_view, 11> dos_devices = {
    "PRN", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4", "AUX", "NUL", "CON"};

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// The DOS device a path component names ("lpt1", "Prn.txt", "nul:"), if any.
std::optional<std::string> device_named(std::string_view component) {
    if (!component.empty() && component.back() == ':') component.remove_suffix(1);
    std::string_view base = component.substr(0, component.find('.'));
    std::string upper = ascii_upper(base);
    for (std::string_view d : dos_devices)
        if (upper == d) return upper;
    return std::nullopt;
}

}  // namespace

bool is_port_name(std::string_view device) {
    return device != "NUL" && device != "CON";
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}
bool has_wildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

std::string join_host(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string parent_of(const std::string& host) {
    auto slash = host.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

namespace {

// DOS wildcard match of one part (name or extension): '*' takes the rest,
// '?' one character or none at the end of the name.
bool match_part(std::string_view pattern, std::string_view name) {
    std::size_t i = 0;
    for (; i < pattern.size(); ++i) {
        char p = pattern[i];
        if (p == '*') return true;
        if (i >= name.size()) {
            if (p == '?') continue;
            return false;
        }
        if (p != '?' && ascii_upper(p) != ascii_upper(name[i])) return false;
    }
    return i >= name.size();
}

bool match_dos_pattern(std::string_view pattern, std::string_view name) {
    auto [pb, pe] = split_extension(pattern);
    auto [nb, ne] = split_extension(name);
    return match_part(pb, nb) && match_part(pe, ne);
}

}  // namespace

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace dos_internal

using namespace dos_internal;

// Splits a DOS path into drive and components from the root, with "."
// and ".." worked out. 15 for a drive without mapping, 3 for a path
// that climbs above the root, has an empty component or a stray colon.
std::uint16_t DosFiles::State::parse(std::string_view path, ParsedPath& out) const {
    // The DOS name ends at its terminating zero.
    if (auto nul = path.find('\0'); nul != std::string_view::npos) path = path.substr(0, nul);
    out = ParsedPath{};
    out.drive = drive;
    bool had_drive = path.size() >= 2 && path[1] == ':';
    if (had_drive) {
        char d = ascii_upper(path[0]);
        if (d < 'A' || d > 'Z') return dos_error::invalid_drive;
        out.drive = d;
        path.remove_prefix(2);
    }
    if (!drive_mapped(out.drive)) return dos_error::invalid_drive;
    if (path.empty()) {
        // "D:" alone is the drive's current directory; nothing at all is no path.
        if (!had_drive) return dos_error::path_not_found;
        if (out.drive == drive) out.components = cwd;
        return dos_error::none;
    }
    bool absolute = is_separator(path.front());
    if (!absolute && out.drive == drive) out.components = cwd;
    if (absolute) path.remove_prefix(1);
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        std::string_view part = path.substr(start, end - start);
        bool last = end >= path.size();
        if (part.empty()) {
            // "\" alone is the root; any other empty component is not a path.
            if (!(last && first && absolute)) return dos_error::path_not_found;
        } else if (part == ".") {
        } else if (part == "..") {
            if (out.components.empty()) return dos_error::path_not_found;
            out.components.pop_back();
        } else {
            std::string_view name = part;
            if (last && device_named(name) && name.back() == ':') name.remove_suffix(1);
            if (name.find(':') != std::string_view::npos) return dos_error::path_not_found;
            // "NAME." is NAME with an empty extension, as DOS reads it.
            if (name.find_first_not_of('.') != std::string_view::npos)
                while (name.back() == '.') name.remove_suffix(1);
            out.components.emplace_back(name);
        }
        first = false;
        if (last) break;
        start = end + 1;
    }
    return dos_error::none;
}

namespace {

std::int64_t ns_of(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a listing made now can be kept: every later change of the
// directory must give it other times. A change within the same tick of
// the kernel's file clock (10 ms at most) as the last change before the
// listing would not, so a directory changed within two ticks is listed
// again at its next lookup. Some file systems keep whole seconds only (or
// two), hence the longer wait for times without a fraction.
bool settled(const struct stat& st, std::int64_t now) {
    const bool fine = st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0;
    const std::int64_t wait = fine ? 20'000'000 : 3'000'000'000;
    return std::max(ns_of(st.st_mtim), ns_of(st.st_ctim)) < now - wait;
}

// Directories whose listings are kept at most; past that they start again.
constexpr std::size_t kept_listings = 64;

}  // namespace

// The names in `dir`: the listing kept while the directory is unchanged,
// else a new one.
const DosFiles::State::Listing* DosFiles::State::listing_of(const std::string& dir,
                                                            int& err) const {
    struct stat st {};
    if (sys->stat(dir.c_str(), &st) != 0) {
        err = errno;
        return nullptr;
    }
    const std::pair<std::uint64_t, std::uint64_t> key{static_cast<std::uint64_t>(st.st_dev),
                                                      static_cast<std::uint64_t>(st.st_ino)};
    if (auto it = listings.find(key); it != listings.end()) {
        const Listing& l = it->second;
        if (l.lasting && same_time(l.modified, st.st_mtim) && same_time(l.changed, st.st_ctim))
            return &l;
        listings.erase(it);
    }
    const std::int64_t now = sys->calendar_ns();
    DIR* d = sys->opendir(dir.c_str());
    if (!d) {
        err = errno;
        return nullptr;
    }
    if (listings.size() >= kept_listings) listings.clear();
    Listing& l = listings[key];
    l.modified = st.st_mtim;
    l.changed = st.st_ctim;
    for (;;) {
        errno = 0;
        struct dirent* e = sys->readdir(d);
        if (!e) break;
        std::string_view n = e->d_name;
        if (n != "." && n != "..") l.names.emplace_back(n);
    }
    // A listing cut short by an error, or of a directory changed too
    // recently to tell a later change, serves this lookup only.
    l.lasting = errno == 0 && settled(st, now);
    sys->closedir(d);
    return &l;
}

// The entry of `dir` that stands for `name`: the exact name when it
// exists, else the first (in byte order) that differs only in case.
// `directory` tells whether the exact name was seen to be a directory
// itself (not a link to one).
std::optional<std::string> DosFiles::State::match_entry(const std::string& dir,
                                                        const std::string& name, int& err,
                                                        bool* directory) const {
    err = 0;
    struct stat st {};
    std::string exact = join_host(dir, name);
    if (sys->lstat(exact.c_str(), &st) == 0) {
        if (directory) *directory = S_ISDIR(st.st_mode);
        return name;
    }
    err = errno;
    if (err != ENOENT) return std::nullopt;
    const Listing* l = listing_of(dir, err);
    if (!l) return std::nullopt;
    const std::string* best = nullptr;
    for (const std::string& n : l->names)
        if (same_without_case(n, name) && (!best || n < *best)) best = &n;
    if (!best) {
        err = ENOENT;
        return std::nullopt;
    }
    return *best;
}

// Walks the directories of a parsed path on the host.
std::uint16_t DosFiles::State::walk_directories(const ParsedPath& p, std::size_t count,
                                                std::string& host) const {
    host = *roots[p.drive - 'A'];
    for (std::size_t i = 0; i < count; ++i) {
        if (has_wildcard(p.components[i])) return dos_error::path_not_found;
        int err = 0;
        bool directory = false;
        auto name = match_entry(host, p.components[i], err, &directory);
        if (!name) return err == EACCES ? dos_error::access_denied : dos_error::path_not_found;
        host = join_host(host, *name);
        struct stat st {};
        if (!directory && (sys->stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return dos_error::path_not_found;
    }
    return dos_error::none;
}

DosFiles::State::Resolved DosFiles::State::resolve(std::string_view path) const {
    Resolved r;
    ParsedPath p;
    r.error = parse(path, p);
    r.drive = p.drive;
    if (r.error) return r;
    if (p.components.empty()) {
        // The root directory itself.
        r.host = *roots[p.drive - 'A'];
        r.exists = true;
        return r;
    }
    r.last = p.components.back();
    r.device = device_named(r.last);
    if ((r.error = walk_directories(p, p.components.size() - 1, r.host))) return r;
    if (r.device) {
        auto it = settings.devices.find(*r.device);
        if (it == settings.devices.end() || it->second.empty()) {
            r.error = dos_error::file_not_found;
            return r;
        }
        r.host = it->second;
        r.exists = true;
        return r;
    }
    int err = 0;
    auto name = match_entry(r.host, r.last, err);
    if (name) {
        r.host = join_host(r.host, *name);
        r.exists = true;
    } else {
        r.host = join_host(r.host, r.last);
        r.error = dos_error_of(err);  // 2 for a missing name, 3 for one too long
    }
    return r;
}

// 2, or 3 when the directory that should hold `host` is gone.
std::uint16_t DosFiles::State::missing_code(const std::string& host) const {
    failed_errno = ENOENT;
    struct stat st {};
    std::string parent = parent_of(host);
    if (sys->stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return dos_error::file_not_found;
    return dos_error::path_not_found;
}

bool DosFiles::is_symbolic_link(std::string_view path) const {
    const State& s = *state_;
    Resolved r = s.resolve(path);
    if ((r.error && r.error != dos_error::file_not_found) || r.device || !r.exists ||
        r.last.empty())
        return false;
    struct stat st {};
    return s.sys->lstat(r.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::uint16_t DosFiles::find_first(std::string_view pattern, std::uint8_t attributes,
                                   FindResult& found) {
    clear_last_error();  // 0 unless this call fails
    State& s = *state_;
    found = FindResult{};
    ParsedPath p;
    if (std::uint16_t err = s.parse(pattern, p)) return fail(err);
    if (p.components.empty()) return fail(dos_error::no_more_files);
    std::string dir;
    if (std::uint16_t err = s.walk_directories(p, p.components.size() - 1, dir)) return fail(err);
    const std::string& want = p.components.back();
    if (!has_wildcard(want)) {
        if (auto dev = device_named(want)) {
            found.name = *dev;
            return dos_error::none;
        }
    }
    DIR* d = s.sys->opendir(dir.c_str());
    if (!d) return fail(errno == EACCES ? dos_error::access_denied : dos_error::path_not_found);
    std::vector<FindResult> hits;
    while (struct dirent* ent = s.sys->readdir(d)) {
        std::string_view n = ent->d_name;
        if (n == "." || n == "..") continue;
        if (!match_dos_pattern(want, n)) continue;
        struct stat st {};
        if (s.sys->stat(join_host(dir, n).c_str(), &st) != 0) continue;
        FindResult f;
        f.name = std::string(n);
        if (S_ISDIR(st.st_mode)) f.attributes |= attr_directory;
        if (n.front() == '.') f.attributes |= attr_hidden;
        if (read_only_attribute(st)) f.attributes |= attr_read_only;
        if (S_ISREG(st.st_mode)) f.attributes |= attr_archive;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) f.attributes |= attr_system;
        std::uint8_t special = f.attributes & (attr_directory | attr_hidden | attr_system);
        if ((special & ~attributes) != 0) continue;
        f.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        hits.push_back(std::move(f));
    }
    s.sys->closedir(d);
    if (hits.empty()) return fail(dos_error::no_more_files);
    // The exact name first, then byte order, so the answer does not depend on the directory's
    // order.
    auto exact =
        std::find_if(hits.begin(), hits.end(), [&](const FindResult& f) { return f.name == want; });
    if (exact == hits.end())
        exact = std::min_element(
            hits.begin(), hits.end(),
            [](const FindResult& a, const FindResult& b) { return a.name < b.name; });
    found = *exact;
    return dos_error::none;
}

std::uint16_t DosFiles::qualify(std::string_view path,
                                const std::function<std::uint8_t(std::uint8_t)>& upper,
                                std::string& qualified) const {
    qualified.clear();
    ParsedPath p;
    if (std::uint16_t err = state_->parse(path, p)) return err;
    std::string out;
    out.push_back(p.drive);
    out += ":\\";
    for (std::size_t i = 0; i < p.components.size(); ++i) {
        if (i) out.push_back('\\');
        out += p.components[i];
    }
    for (char& c : out) {
        auto b = static_cast<std::uint8_t>(c);
        c = static_cast<char>(upper ? upper(b) : static_cast<std::uint8_t>(ascii_upper(c)));
    }
    qualified = std::move(out);
    return dos_error::none;
}

std::string DosFiles::host_path(std::string_view path) const {
    Resolved r = state_->resolve(path);
    if (r.error && r.error != dos_error::file_not_found) return {};
    if (r.device && (r.error || Settings::device_command(r.host))) return {};
    return r.host;
}

std::optional<FileIdentity> DosFiles::identity(std::string_view path) const {
    Resolved r = state_->resolve(path);
    if (r.error || !r.exists) return std::nullopt;
    if (r.device && Settings::device_command(r.host)) return std::nullopt;
    struct stat st {};
    if (state_->sys->stat(r.host.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

char DosFiles::current_drive() const {
    return state_->drive;
}

std::string DosFiles::current_directory(char drive) const {
    const State& s = *state_;
    char d = ascii_upper(drive);
    if (!s.drive_mapped(d)) return {};
    if (d != s.drive || s.cwd.empty()) return "\\";
    std::string out;
    for (const std::string& c : s.cwd) {
        out.push_back('\\');
        out += ascii_upper(c);
    }
    return out;
}

std::string DosFiles::current_host_directory() const {
    return state_->settings.working_directory;
}

std::optional<std::string> DosFiles::dos_path_of_host(std::string_view host) const {
    const State& s = *state_;
    std::string dir(host);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty() || dir.front() != '/') dir = join_host(s.settings.working_directory, dir);
    auto covers = [&](const std::string& root) {
        if (root == "/") return true;
        return dir == root || (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
                               dir[root.size()] == '/');
    };
    int best = -1;
    for (int d = 0; d < 26; ++d) {
        if (!s.roots[d] || !covers(*s.roots[d])) continue;
        if (best < 0 || d == 2 || (best != 2 && s.roots[d]->size() > s.roots[best]->size()))
            best = d;
    }
    if (best < 0) return std::nullopt;
    const std::string& root = *s.roots[best];
    std::string out;
    out.push_back(static_cast<char>('A' + best));
    out += ":\\";
    std::string_view rest(dir);
    rest.remove_prefix(root == "/" ? 1 : std::min(rest.size(), root.size() + 1));
    for (char c : rest) out.push_back(c == '/' ? '\\' : c);
    return out;
}

}  // namespace platform
