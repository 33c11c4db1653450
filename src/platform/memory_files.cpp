// The in-memory file system: a tree of nodes, the descriptor table, open
// file descriptions with their record locks and flock, and the table of
// calls that serves them.
#include "platform/memory_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "platform/syscalls.h"

namespace platform {

namespace {

// Answers POSIX file calls from memory. A path is walked through a tree of nodes, while a
// descriptor leads to a Description, which holds the offset and a share of its Node; reads and
// writes then work on the node's bytes. calls() copies a base call table and replaces its file
// entries with ones that lock one mutex and run a method of Impl, so those methods take the lock
// as held. Errors go out through errno, as from the kernel. The table shares the Impl and may
// outlive the MemoryFileSystem. All nodes count their bytes in one Usage, which bounds growth.
constexpr dev_t memory_device = 0x6d656d;
// Far above the descriptors the process has of its own, so that one of
// ours handed to a real call by mistake meets nothing.
constexpr int first_descriptor = 1000;
// Limits how many descriptors are open, not their numbers. As the lowest free number is given out,
// the highest possible one is 1000 + 1023 = 2023.
constexpr std::size_t descriptor_limit = 1024;
constexpr std::size_t name_max = 255;
// Without the terminating zero, which the host's PATH_MAX of 4096 includes.
constexpr std::size_t path_max = 4095;
// The end of a lock that runs to the end of the file and beyond.
constexpr off_t lock_end = std::numeric_limits<off_t>::max();

int fail(int err) {
    errno = err;
    return -1;
}

template <class T>
T* fail_null(int err) {
    errno = err;
    return nullptr;
}

timespec now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

// Only file contents are counted; names and directories cost nothing. The capacity can be set
// below what is already used, and room() then gives 0 instead of wrapping round to a huge number.
struct Usage {
    std::uint64_t used = 0;
    std::uint64_t capacity = 0;
    // Bytes that `grow` more may take.
    std::uint64_t room() const { return used >= capacity ? 0 : capacity - used; }
};

// A record lock; owner 0 is the process itself (the locks of F_SETLK),
// any other owner an open file description (F_OFD_SETLK).
struct RecordLock {
    std::uint64_t owner = 0;
    short type = F_RDLCK;
    off_t start = 0;
    off_t end = 0;  // exclusive; lock_end for "to the end and beyond"
};

// The owner is the id of an open file description, so descriptors made by dup share one hold. A
// node has at most one hold for each owner.
struct FlockHold {
    std::uint64_t owner = 0;
    int type = LOCK_SH;
};

// A file, which uses `data`, or a directory, which uses `entries`. It lives as long as someone
// shares it: the directory entry, an open description or a directory stream. An unlinked file
// therefore stays readable through its descriptors. Lookups hand out plain pointers, and
// shared_from_this turns one into a share where the node must outlast a change of the tree.
struct Node : std::enable_shared_from_this<Node> {
    Node(bool dir, mode_t perm, ino_t number, std::shared_ptr<Usage> u)
        : directory(dir), mode(perm), ino(number), usage(std::move(u)) {
        modified = changed = accessed = now();
    }
    // The room of an unlinked file comes back here, when its last holder lets go, and not at the
    // unlink.
    ~Node() { usage->used -= data.size(); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Sets the length, counting the bytes against the capacity.
    void resize(std::size_t n) {
        // `used` already includes the old length, so taking that off first cannot go below zero:
        // 100 used, 30 of them here, and n = 50 give 120. The capacity is not checked here;
        // callers that grow a file look at room() first.
        usage->used = usage->used - data.size() + n;
        data.resize(n);
    }
    void touch() { modified = changed = now(); }

    bool directory;
    // A plain pointer, since a shared one would have parent and child keep each other alive for
    // good.
    Node* up = this;  // the directory that holds it (the root holds itself)
    mode_t mode;      // permission bits
    ino_t ino;
    // Only shown by stat and fstat. It falls to 0 when the name is removed or replaced, but the
    // shares decide when the node goes.
    nlink_t links = 1;
    std::vector<std::uint8_t> data;
    // The order of the map is the order readdir gives the names in; std::less<> lets a string_view
    // be looked up without making a string.
    std::map<std::string, std::shared_ptr<Node>, std::less<>> entries;
    std::vector<RecordLock> locks;
    std::vector<FlockHold> flocks;
    timespec modified{}, changed{}, accessed{};
    std::shared_ptr<Usage> usage;
};

// What one open creates and dup shares: the offset and flags are common to all its descriptors.
// The id names it as owner of locks; ids begin at 1, so none is mistaken for owner 0, the process.
struct Description {
    std::uint64_t id = 0;
    std::shared_ptr<Node> node;
    off_t offset = 0;
    int flags = 0;
    int refs = 0;  // descriptors that share it
    // The access mode is a small number under a mask and O_RDONLY is 0, so it has to be compared;
    // testing for a bit would not find it.
    bool readable() const { return (flags & O_ACCMODE) != O_WRONLY; }
    bool writable() const { return (flags & O_ACCMODE) != O_RDONLY; }
};

// A directory being read: ".", "..", then the names in byte order, each
// found after the last one given, so that names made or removed meanwhile
// are seen or missed as a host's readdir may see or miss them.
struct DirStream {
    std::shared_ptr<Node> dir;
    // Step 2 takes the first name of the directory; from then on the step is 3 and the search goes
    // by `last`.
    int step = 0;  // 0 ".", 1 "..", 2 the names
    std::string last;
    dirent entry{};
};

// What a path reaches. The pointers and the name are good while the file
// system's lock is held and the path lives.
struct Lookup {
    int error = 0;           // the path cannot be followed at all
    Node* parent = nullptr;  // the directory that holds the last name
    std::string_view name;   // the last name; empty for "/", "." or ".."
    Node* node = nullptr;    // null when the last name is missing
    bool trailing_slash = false;
};

// Ends are exclusive, so [0, 10) and [10, 20) touch but do not overlap.
bool overlaps(const RecordLock& l, off_t start, off_t end) {
    return l.start < end && start < l.end;
}

}  // namespace

struct MemoryFileSystem::Impl {
    std::shared_ptr<Usage> usage = std::make_shared<Usage>();
    mutable std::mutex mutex;
    // Must stand before `root`, as `usage` must: members are initialised in the order they are
    // declared, and the root is made from both. The root gets number 2 and the first node after it
    // 3.
    ino_t next_ino = 2;
    std::shared_ptr<Node> root = std::make_shared<Node>(true, 0755, next_ino++, usage);
    std::uint64_t next_description = 1;
    std::map<int, std::shared_ptr<Description>> fds;
    // Owns the streams, keyed by the address given to the caller as a DIR*. A pointer that is not
    // a key is refused without being followed.
    std::map<const DirStream*, std::unique_ptr<DirStream>> streams;
    mode_t umask = 022;
    std::uint64_t temporary_names = 0;

    std::shared_ptr<Node> new_node(bool dir, mode_t perm) {
        return std::make_shared<Node>(dir, perm & 07777, next_ino++, usage);
    }

    // Walks from the root whether or not the path begins with a slash, there being no working
    // directory. A missing last name is not an error: `node` is null while `parent` and `name` say
    // where it would go, which open and rename use to put a node there. A missing name earlier in
    // the path gives ENOENT.
    Lookup lookup(const char* path) const {
        Lookup l;
        if (!path) {
            l.error = EFAULT;
            return l;
        }
        const std::string_view p(path);
        if (p.empty() || p.size() > path_max) {
            l.error = p.empty() ? ENOENT : ENAMETOOLONG;
            return l;
        }
        l.trailing_slash = p.back() == '/';
        Node* dir = root.get();
        for (std::size_t pos = p.find_first_not_of('/'); pos != std::string_view::npos;) {
            std::size_t end = std::min(p.find('/', pos), p.size());
            const std::string_view part = p.substr(pos, end - pos);
            // Moves on to the next part before this one is looked at, so npos means this is the
            // last. Runs of slashes are skipped: in "/a//b/" the last part is "b", and only
            // trailing_slash remembers the slash after it.
            pos = p.find_first_not_of('/', end);
            if (part.size() > name_max) {
                l.error = ENAMETOOLONG;
                return l;
            }
            // A file in the middle of a path is caught here, one round after it was found: for
            // "f/x" with f a file, the round for "x" fails.
            if (!dir->directory) {
                l.error = ENOTDIR;
                return l;
            }
            if (part == ".") continue;
            if (part == "..") {
                // The root is its own `up`, so ".." there stays at the root.
                dir = dir->up;
                continue;
            }
            auto it = dir->entries.find(part);
            Node* found = it == dir->entries.end() ? nullptr : it->second.get();
            if (pos == std::string_view::npos) {
                l.parent = dir;
                l.name = part;
                l.node = found;
                if (found && !found->directory && l.trailing_slash) {
                    l.error = ENOTDIR;
                    l.node = nullptr;
                }
                return l;
            }
            if (!found) {
                l.error = ENOENT;
                return l;
            }
            dir = found;
        }
        // "/", or a path that ends in "." or "..": the directory itself.
        if (!dir->directory) {
            l.error = ENOTDIR;
            return l;
        }
        // The name stays empty, which is how rename recognises a path it must not move or replace.
        l.parent = dir->up;
        l.node = dir;
        return l;
    }

    // Puts `node` into `dir` under `name`, in place of what was there.
    static void link(Node& dir, std::string_view name, std::shared_ptr<Node> node) {
        node->up = &dir;
        auto it = dir.entries.find(name);
        // Replacing drops the directory's share of the old node, which may destroy it. The old
        // node's link count is the caller's to lower beforehand.
        if (it == dir.entries.end())
            dir.entries.emplace(std::string(name), std::move(node));
        else
            it->second = std::move(node);
        dir.touch();
    }

    // The share dropped here may be the last one, so a caller that still needs the node takes its
    // own first, as unlink and rename do.
    static void unlink_entry(Node& dir, std::string_view name) {
        auto it = dir.entries.find(name);
        if (it != dir.entries.end()) dir.entries.erase(it);
        dir.touch();
    }

    Description* description(int fd) const {
        auto it = fds.find(fd);
        return it == fds.end() ? nullptr : it->second.get();
    }

    // Finds the lowest free number by walking the sorted keys while they follow on without a gap:
    // with 1000, 1001 and 1003 open it gives 1002.
    int free_descriptor() const {
        if (fds.size() >= descriptor_limit) return -1;
        int fd = first_descriptor;
        for (auto it = fds.lower_bound(first_descriptor); it != fds.end() && it->first == fd; ++it)
            ++fd;
        return fd;
    }

    // The reference is counted only once a number is found. When none is, a description fresh from
    // open goes away with the argument.
    int attach(std::shared_ptr<Description> d) {
        int fd = free_descriptor();
        if (fd < 0) return fail(EMFILE);
        ++d->refs;
        fds[fd] = std::move(d);
        return fd;
    }

    // The owner every file shows: the process itself.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();

    void fill(const Node& n, struct stat* st) const {
        std::memset(st, 0, sizeof *st);
        st->st_dev = memory_device;
        st->st_ino = n.ino;
        st->st_mode = (n.directory ? S_IFDIR : S_IFREG) | n.mode;
        st->st_nlink = n.directory ? 2 : n.links;
        st->st_uid = uid;
        st->st_gid = gid;
        st->st_size = static_cast<off_t>(n.data.size());
        st->st_blksize = 4096;
        // Blocks of 512 bytes, rounded up: 1000 bytes show as 2.
        st->st_blocks = static_cast<blkcnt_t>((n.data.size() + 511) / 512);
        st->st_atim = n.accessed;
        st->st_mtim = n.modified;
        st->st_ctim = n.changed;
    }

    // Writes at `pos`, growing the file as far as the capacity allows.
    ssize_t write_at(Node& n, off_t pos, const void* buf, size_t count) {
        if (pos < 0) return fail(EINVAL);
        if (count == 0) return 0;
        // Keeps pos + count within off_t, so that the sum below cannot overflow.
        if (count > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - pos))
            return fail(EFBIG);
        const auto at = static_cast<std::uint64_t>(pos);
        const std::uint64_t size = n.data.size();
        std::uint64_t end = at + count;
        if (end > size) {
            // Only growth costs room, so a full file system still lets existing bytes be
            // overwritten. With 100 bytes in the file and room for 20, a write of 50 at 90 wants
            // to end at 140, is cut at 120 and returns 30. A start at or past the limit gives
            // ENOSPC. When the write begins beyond the old end, the gap is filled with zeros and
            // counted too.
            const std::uint64_t limit = size + n.usage->room();
            if (at >= limit) return fail(ENOSPC);
            end = std::min(end, limit);
            n.resize(static_cast<std::size_t>(end));
        }
        std::memcpy(n.data.data() + at, buf, static_cast<std::size_t>(end - at));
        n.touch();
        return static_cast<ssize_t>(end - at);
    }

    ssize_t read_at(Node& n, off_t pos, void* buf, size_t count) {
        if (pos < 0) return fail(EINVAL);
        n.accessed = now();
        const auto at = static_cast<std::uint64_t>(pos);
        // At or past the end a read gives 0, the sign of end of file, not an error.
        if (at >= n.data.size() || count == 0) return 0;
        const std::size_t got =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, n.data.size() - at));
        std::memcpy(buf, n.data.data() + at, got);
        return static_cast<ssize_t>(got);
    }

    // --- the calls of the table ---

    int open(const char* path, int flags, mode_t mode) {
        const int access = flags & O_ACCMODE;
        if (access == O_ACCMODE) return fail(EINVAL);
        // O_TMPFILE is made of several bits and shares one with O_DIRECTORY, so all of them must
        // be present; a test for any bit would refuse plain directory opens as well.
        if ((flags & O_PATH) || (flags & O_TMPFILE) == O_TMPFILE) return fail(EOPNOTSUPP);
        Lookup l = lookup(path);
        if (l.error) return fail(l.error);
        std::shared_ptr<Node> node = l.node ? l.node->shared_from_this() : nullptr;
        if (!node) {
            if (!(flags & O_CREAT)) return fail(ENOENT);
            if (l.trailing_slash) return fail(EISDIR);
            // Checked before the file is made, so that an open failing for want of a descriptor
            // leaves no new empty file behind.
            if (fds.size() >= descriptor_limit) return fail(EMFILE);
            // The creation mask applies to new files only: 0666 with a mask of 022 gives 0644.
            node = new_node(false, mode & ~umask);
            link(*l.parent, l.name, node);
        } else {
            if ((flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
            if (node->directory && (access != O_RDONLY || (flags & O_CREAT))) return fail(EISDIR);
            if (!node->directory && (flags & O_DIRECTORY)) return fail(ENOTDIR);
            if ((flags & O_TRUNC) && !node->directory && access != O_RDONLY &&
                !node->data.empty()) {
                node->resize(0);
                node->touch();
            }
        }
        auto d = std::make_shared<Description>();
        d->id = next_description++;
        d->node = std::move(node);
        // What F_GETFL gives back: the flags of the open itself are gone.
        d->flags = flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        return attach(std::move(d));
    }

    // The six X that end the template become letters and digits, as many
    // times as it takes to find a name that is free.
    int mkstemp(char* name_template) {
        if (!name_template) return fail(EINVAL);
        const std::size_t n = std::strlen(name_template);
        if (n < 6 || std::strcmp(name_template + n - 6, "XXXXXX") != 0) return fail(EINVAL);
        static constexpr char letters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // The counter is written in base 62, lowest digit first: 1 gives "baaaaa" and 62 gives
            // "abaaaa". It runs on from call to call, so names already given out are not tried
            // again first.
            std::uint64_t v = ++temporary_names;
            for (std::size_t i = n - 6; i < n; ++i, v /= sizeof letters - 1)
                name_template[i] = letters[v % (sizeof letters - 1)];
            // O_EXCL makes the test for a free name and the making of the file one step. Only
            // EEXIST leads to another attempt; any other error is the caller's answer.
            const int fd = open(name_template, O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd >= 0 || errno != EEXIST) return fd;
        }
        return fail(EEXIST);
    }

    int fchmod(int fd, mode_t mode) {
        Description* d = description(fd);
        if (!d) return fail(EBADF);
        d->node->mode = mode & 07777;
        d->node->changed = now();
        return 0;
    }

    // There are no links: every name that is there is not one.
    ssize_t readlink(const char* path) const {
        Lookup l = lookup(path);
        if (l.error) return fail(l.error);
        return fail(l.node ? EINVAL : ENOENT);
    }

    int status_flags(int fd) const {
        const Description* d = description(fd);
        return d ? d->flags : fail(EBADF);
    }

    int close(int fd) {
        auto it = fds.find(fd);
        if (it == fds.end()) return fail(EBADF);
        // The share is moved out before the entry is erased, so the description and its node last
        // to the end of this call even when this was the last descriptor of an unlinked file.
        std::shared_ptr<Description> d = std::move(it->second);
        fds.erase(it);
        Node& n = *d->node;
        // The process's own record locks go with any of its descriptors of
        // the file; a description's locks with its last descriptor.
        std::erase_if(n.locks, [](const RecordLock& l) { return l.owner == 0; });
        if (--d->refs == 0) {
            std::erase_if(n.locks, [&](const RecordLock& l) { return l.owner == d->id; });
            std::erase_if(n.flocks, [&](const FlockHold& h) { return h.owner == d->id; });
        }
        return 0;
    }

    ssize_t read(int fd, void* buf, size_t n) {
        Description* d = description(fd);
        if (!d || !d->readable()) return fail(EBADF);
        if (d->node->directory) return fail(EISDIR);
        ssize_t got = read_at(*d->node, d->offset, buf, n);
        // The offset moves by what was really read; an error or the end of the file leaves it
        // alone.
        if (got > 0) d->offset += got;
        return got;
    }

    ssize_t pread(int fd, void* buf, size_t n, off_t off) {
        Description* d = description(fd);
        if (!d || !d->readable()) return fail(EBADF);
        if (d->node->directory) return fail(EISDIR);
        return read_at(*d->node, off, buf, n);
    }

    ssize_t write(int fd, const void* buf, size_t n) {
        Description* d = description(fd);
        if (!d || !d->writable()) return fail(EBADF);
        // In append mode the end is taken anew for each write, whatever the offset was. The offset
        // then follows the written bytes: 10 bytes appended to a file of 100 leave it at 110.
        const off_t pos =
            (d->flags & O_APPEND) ? static_cast<off_t>(d->node->data.size()) : d->offset;
        ssize_t put = write_at(*d->node, pos, buf, n);
        if (put >= 0) d->offset = pos + put;
        return put;
    }

    off_t lseek(int fd, off_t off, int whence) {
        Description* d = description(fd);
        if (!d) return fail(EBADF);
        const auto size = static_cast<off_t>(d->node->data.size());
        off_t base = 0;
        switch (whence) {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                base = d->offset;
                break;
            case SEEK_END:
                base = size;
                break;
            case SEEK_DATA:
            case SEEK_HOLE:
                // No holes: the data runs from 0 to the end.
                if (off < 0) return fail(EINVAL);
                if (off >= size) return fail(ENXIO);
                d->offset = whence == SEEK_DATA ? off : size;
                return d->offset;
            default:
                return fail(EINVAL);
        }
        // The base is never negative, so only a positive distance can overflow. A place past the
        // end is allowed and changes no length until something is written there. A refused seek
        // leaves the offset as it was: -10 from the end of 100 bytes gives 90, -101 gives EINVAL.
        if ((off > 0 && base > std::numeric_limits<off_t>::max() - off)) return fail(EOVERFLOW);
        if (base + off < 0) return fail(EINVAL);
        d->offset = base + off;
        return d->offset;
    }

    int unlink(const char* path) {
        Lookup l = lookup(path);
        if (l.error) return fail(l.error);
        if (!l.node) return fail(ENOENT);
        if (l.node->directory) return fail(EISDIR);
        // Keeps the node alive past the removal of its entry, since its link count and change time
        // are still to be set.
        const std::shared_ptr<Node> gone = l.node->shared_from_this();
        unlink_entry(*l.parent, l.name);
        --gone->links;
        gone->changed = now();
        return 0;
    }

    int rename(const char* from, const char* to) {
        Lookup a = lookup(from);
        if (a.error) return fail(a.error);
        if (!a.node) return fail(ENOENT);
        Lookup b = lookup(to);
        if (b.error) return fail(b.error);
        if (a.name.empty() || b.name.empty()) return fail(EBUSY);
        // With no hard links, the same node means the same name. Going on would count the file as
        // replaced by itself.
        if (a.node == b.node) return 0;
        if (a.node->directory) {
            if (b.node && !b.node->directory) return fail(ENOTDIR);
            if (b.node && !b.node->entries.empty()) return fail(ENOTEMPTY);
            // Nor into its own subtree.
            for (Node* d = b.parent;; d = d->up) {
                // Climbs from the target's directory to the root. Moving "/a" to "/a/b/c" starts
                // at b, then meets a and is refused; otherwise a would hang below itself, cut off
                // from the root.
                if (d == a.node) return fail(EINVAL);
                if (d == d->up) break;
            }
        } else if (b.node && b.node->directory) {
            return fail(EISDIR);
        } else if (b.trailing_slash) {
            return fail(ENOTDIR);
        }
        // Removing the old entry drops a share that may be the only one, so this one carries the
        // node over to its new place.
        const std::shared_ptr<Node> moved = a.node->shared_from_this();
        if (b.node) {
            // Done while the old target's entry still holds it: link() below lets go of that
            // share, after which b.node may point to nothing.
            --b.node->links;
            b.node->changed = now();
        }
        unlink_entry(*a.parent, a.name);
        link(*b.parent, b.name, moved);
        moved->changed = now();
        return 0;
    }

    int fstat(int fd, struct stat* st) {
        Description* d = description(fd);
        if (!d) return fail(EBADF);
        fill(*d->node, st);
        return 0;
    }

    int stat(const char* path, struct stat* st) {
        Lookup l = lookup(path);
        if (l.error) return fail(l.error);
        if (!l.node) return fail(ENOENT);
        fill(*l.node, st);
        return 0;
    }

    int ftruncate(int fd, off_t len) {
        Description* d = description(fd);
        if (!d) return fail(EBADF);
        if (len < 0 || !d->writable() || d->node->directory) return fail(EINVAL);
        Node& n = *d->node;
        const auto want = static_cast<std::uint64_t>(len);
        // Growth is all or nothing here, unlike a write, which may be cut short. Only the added
        // bytes are compared with the room, so shrinking works even when the use is above the
        // capacity. Added bytes read as zeros.
        if (want > n.data.size() && want - n.data.size() > n.usage->room()) return fail(EFBIG);
        n.resize(static_cast<std::size_t>(want));
        n.touch();
        return 0;
    }

    int fsync(int fd) const { return description(fd) ? 0 : fail(EBADF); }

    int dup(int fd) {
        auto it = fds.find(fd);
        if (it == fds.end()) return fail(EBADF);
        // The new descriptor shares the description itself, and with it the offset, the flags and
        // the locks it owns; attach counts it in refs.
        return attach(it->second);
    }

    // [start, end) of a lock request, from the description's point of view.
    int lock_range(const Description& d, const struct flock& fl, off_t& start, off_t& end) const {
        off_t base = 0;
        if (fl.l_whence == SEEK_CUR)
            base = d.offset;
        else if (fl.l_whence == SEEK_END)
            base = static_cast<off_t>(d.node->data.size());
        else if (fl.l_whence != SEEK_SET)
            return EINVAL;
        if (fl.l_start > 0 && base > std::numeric_limits<off_t>::max() - fl.l_start)
            return EOVERFLOW;
        start = base + fl.l_start;
        // A length counts forward from the start, 0 means to the end and beyond, and a negative
        // one covers the bytes before the start. From 100, a length of 10 gives [100, 110) and one
        // of -10 gives [90, 100). The start is tested for being negative only after that shift.
        if (fl.l_len > 0) {
            if (start > std::numeric_limits<off_t>::max() - fl.l_len) return EOVERFLOW;
            end = start + fl.l_len;
        } else if (fl.l_len == 0) {
            end = lock_end;
        } else {
            end = start;
            start += fl.l_len;
        }
        return start < 0 ? EINVAL : 0;
    }

    static const RecordLock* conflicting(const Node& n, std::uint64_t owner, short type,
                                         off_t start, off_t end) {
        // Of several locks in the way the one that starts lowest is reported. Two read locks never
        // conflict, and an owner's own locks never stand in its way; the process and a description
        // are different owners, even within one program.
        const RecordLock* first = nullptr;
        for (const RecordLock& l : n.locks) {
            if (l.owner == owner || !overlaps(l, start, end)) continue;
            if (type != F_WRLCK && l.type != F_WRLCK) continue;
            if (!first || l.start < first->start) first = &l;
        }
        return first;
    }

    // Gives the owner `type` on [start, end) (F_UNLCK: nothing there),
    // splitting the owner's locks it cuts and joining those of the same
    // type that it overlaps or touches, as the kernel keeps them. The
    // owner's locks never overlap, and those of one type never touch.
    static void set_lock(Node& n, std::uint64_t owner, short type, off_t start, off_t end) {
        // Comparing with <= lets locks that merely touch join: holding [0, 10) and asking for [10,
        // 20) of the same type widens the request to [0, 20), and the old piece is removed below.
        // One pass is enough, because a lock that is taken in touches no other of its type.
        if (type != F_UNLCK)
            for (const RecordLock& l : n.locks)
                if (l.owner == owner && l.type == type && l.start <= end && start <= l.end) {
                    start = std::min(start, l.start);
                    end = std::max(end, l.end);
                }
        for (std::size_t i = 0; i < n.locks.size();) {
            RecordLock& l = n.locks[i];
            if (l.owner != owner || !overlaps(l, start, end)) {
                ++i;
                continue;
            }
            const bool left = l.start < start;
            const bool right = l.end > end;
            // The request lies inside the lock: unlocking [40, 60) of [0, 100) leaves [0, 40) here
            // and adds [60, 100). The remainder is built and `l` shortened before push_back, which
            // may move the vector and leave `l` pointing at nothing.
            if (left && right) {
                const RecordLock rest{l.owner, l.type, end, l.end};
                l.end = start;
                n.locks.push_back(rest);
                ++i;
            } else if (left) {
                l.end = start;
                ++i;
            } else if (right) {
                l.start = end;
                ++i;
            } else {
                // Wholly covered: the last lock takes its place and the index stays, so that the
                // lock moved here is looked at too.
                l = n.locks.back();
                n.locks.pop_back();
            }
        }
        if (type != F_UNLCK) n.locks.push_back({owner, type, start, end});
    }

    int fcntl_lock(int fd, int cmd, struct flock* fl) {
        Description* d = description(fd);
        if (!d) return fail(EBADF);
        if (!fl) return fail(EFAULT);
        const bool ofd = cmd == F_OFD_GETLK || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW;
        const bool get = cmd == F_GETLK || cmd == F_OFD_GETLK;
        const bool wait = cmd == F_SETLKW || cmd == F_OFD_SETLKW;
        if (!ofd && cmd != F_GETLK && cmd != F_SETLK && cmd != F_SETLKW) return fail(EINVAL);
        // The kernel also insists on a zero l_pid for locks owned by a description.
        if (ofd && fl->l_pid != 0) return fail(EINVAL);
        if (fl->l_type != F_RDLCK && fl->l_type != F_WRLCK && fl->l_type != F_UNLCK)
            return fail(EINVAL);
        off_t start = 0, end = 0;
        if (int err = lock_range(*d, *fl, start, end)) return fail(err);
        const std::uint64_t owner = ofd ? d->id : 0;
        Node& n = *d->node;
        if (get) {
            if (fl->l_type == F_UNLCK) return fail(EINVAL);
            if (const RecordLock* l = conflicting(n, owner, fl->l_type, start, end)) {
                // The caller's request is overwritten with the lock in its way. When there is
                // none, only the type changes, to F_UNLCK.
                fl->l_type = l->type;
                fl->l_whence = SEEK_SET;
                fl->l_start = l->start;
                fl->l_len = l->end == lock_end ? 0 : l->end - l->start;
                // A lock of a description belongs to no one process, so -1 stands in for the
                // number, as on the host.
                fl->l_pid = l->owner == 0 ? getpid() : -1;
            } else {
                fl->l_type = F_UNLCK;
            }
            return 0;
        }
        if ((fl->l_type == F_RDLCK && !d->readable()) || (fl->l_type == F_WRLCK && !d->writable()))
            return fail(EBADF);
        // A waiting request fails at once: this call holds the file system's mutex, and whoever
        // has the lock would need that mutex to release it. The check comes before any change, so
        // a refused request leaves the owner's locks as they were.
        if (fl->l_type != F_UNLCK && conflicting(n, owner, fl->l_type, start, end))
            return fail(wait ? EDEADLK : EAGAIN);
        set_lock(n, owner, fl->l_type, start, end);
        return 0;
    }

    int flock(int fd, int op) {
        Description* d = description(fd);
        if (!d) return fail(EBADF);
        const int kind = op & ~LOCK_NB;
        if (kind != LOCK_SH && kind != LOCK_EX && kind != LOCK_UN) return fail(EINVAL);
        Node& n = *d->node;
        if (kind == LOCK_UN) {
            std::erase_if(n.flocks, [&](const FlockHold& h) { return h.owner == d->id; });
            return 0;
        }
        // Sharing works only when both sides are shared. A refused change from shared to exclusive
        // leaves the shared hold in place. Record locks are kept in another list and have no
        // effect here.
        for (const FlockHold& h : n.flocks)
            if (h.owner != d->id && (kind == LOCK_EX || h.type == LOCK_EX))
                return fail((op & LOCK_NB) ? EWOULDBLOCK : EDEADLK);
        auto mine = std::find_if(n.flocks.begin(), n.flocks.end(),
                                 [&](const FlockHold& h) { return h.owner == d->id; });
        if (mine != n.flocks.end())
            mine->type = kind;
        else
            n.flocks.push_back({d->id, kind});
        return 0;
    }

    int chmod(const char* path, mode_t mode) {
        Lookup l = lookup(path);
        if (l.error) return fail(l.error);
        if (!l.node) return fail(ENOENT);
        l.node->mode = mode & 07777;
        l.node->changed = now();
        return 0;
    }

    DIR* opendir(const char* path) {
        Lookup l = lookup(path);
        if (l.error) return fail_null<DIR>(l.error);
        if (!l.node) return fail_null<DIR>(ENOENT);
        if (!l.node->directory) return fail_null<DIR>(ENOTDIR);
        auto s = std::make_unique<DirStream>();
        s->dir = l.node->shared_from_this();
        // The address is taken before the move and stays valid, since moving the unique_ptr does
        // not move the stream.
        const DirStream* key = s.get();
        streams[key] = std::move(s);
        // The caller only ever hands the pointer back to this table.
        return reinterpret_cast<DIR*>(const_cast<DirStream*>(key));
    }

    struct dirent* readdir(DIR* dir) {
        auto it = streams.find(reinterpret_cast<const DirStream*>(dir));
        if (it == streams.end()) return fail_null<struct dirent>(EBADF);
        DirStream& s = *it->second;
        std::string_view name;
        const Node* node = nullptr;
        if (s.step < 2) {
            name = s.step == 0 ? "." : "..";
            node = s.step == 0 ? s.dir.get() : s.dir->up;
            ++s.step;
        } else {
            // Searching for the first name above `last` needs no iterator kept between calls, and
            // works even when `last` has been removed: after "b" comes "c" whether or not "b" is
            // still there.
            auto next = s.step == 2 ? s.dir->entries.begin() : s.dir->entries.upper_bound(s.last);
            // errno is left alone at the end of the names, which is how a caller tells the end
            // from an error.
            if (next == s.dir->entries.end()) return nullptr;
            s.step = 3;
            s.last = next->first;
            name = next->first;
            node = next->second.get();
        }
        s.entry = dirent{};
        s.entry.d_ino = node->ino;
        s.entry.d_reclen = sizeof s.entry;
        s.entry.d_type = node->directory ? DT_DIR : DT_REG;
        // The entry was zeroed and its last byte is never written, so the name is always
        // terminated. The entry belongs to the stream, and the next readdir on it overwrites it.
        std::memcpy(s.entry.d_name, name.data(), std::min(name.size(), sizeof s.entry.d_name - 1));
        return &s.entry;
    }

    int closedir(DIR* dir) {
        return streams.erase(reinterpret_cast<const DirStream*>(dir)) ? 0 : fail(EBADF);
    }

    // Files are always ready; 0 when none of the descriptors is ours.
    int poll(struct pollfd* set, nfds_t n, bool& ours) const {
        ours = false;
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            if (set[i].fd >= 0 && fds.count(set[i].fd)) ours = true;
        }
        // Nothing in the set has been changed at this point, so the caller can hand it on to the
        // base table as it came.
        if (!ours) return 0;
        for (nfds_t i = 0; i < n; ++i) {
            pollfd& p = set[i];
            if (p.fd < 0)
                p.revents = 0;
            else if (fds.count(p.fd))
                p.revents =
                    static_cast<short>(p.events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM));
            else
                p.revents = POLLNVAL;
            if (p.revents) ++ready;
        }
        return ready;
    }

    // --- setting up ---

    std::shared_ptr<Node> make_directories(std::string_view path) {
        // Starts at the root and makes what is missing with mode 0755, the creation mask not
        // applied. Null comes back for "..", for a name too long or for a file in the way;
        // directories made before that stay. An empty path gives the root.
        std::shared_ptr<Node> dir = root;
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            std::string_view part = path.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") continue;
            if (part == ".." || part.size() > name_max) return nullptr;
            auto it = dir->entries.find(part);
            if (it == dir->entries.end()) {
                auto made = new_node(true, 0755);
                link(*dir, part, made);
                dir = std::move(made);
            } else if (it->second->directory) {
                dir = it->second;
            } else {
                return nullptr;
            }
        }
        return dir;
    }
};

MemoryFileSystem::MemoryFileSystem(std::uint64_t capacity) : impl_(std::make_shared<Impl>()) {
    impl_->usage->capacity = capacity;
}

MemoryFileSystem::~MemoryFileSystem() = default;

std::shared_ptr<const SysCalls> MemoryFileSystem::calls(
    std::shared_ptr<const SysCalls> base) const {
    if (!base) base = real_syscalls();
    // Starts from a copy, so calls not replaced below remain those of the base. Each table made
    // here serves the same files.
    auto c = std::make_shared<SysCalls>(*base);
    std::shared_ptr<Impl> fs = impl_;
    // Every call holds the file system's lock for its whole length.
    auto serve = [fs](auto&& call) {
        // The mutex is not recursive. Methods of Impl therefore call each other directly, as
        // mkstemp does open, and do not go back through the table.
        std::lock_guard<std::mutex> hold(fs->mutex);
        return call(*fs);
    };
    c->open = [serve](const char* p, int f, mode_t m) {
        return serve([&](Impl& s) { return s.open(p, f, m); });
    };
    c->close = [serve](int fd) { return serve([&](Impl& s) { return s.close(fd); }); };
    c->read = [serve](int fd, void* b, size_t n) {
        return serve([&](Impl& s) { return s.read(fd, b, n); });
    };
    c->write = [serve](int fd, const void* b, size_t n) {
        return serve([&](Impl& s) { return s.write(fd, b, n); });
    };
    // A write to memory has no reader that could go away, so there is no signal to hold back.
    c->write_nosignal = c->write;
    c->pread = [serve](int fd, void* b, size_t n, off_t o) {
        return serve([&](Impl& s) { return s.pread(fd, b, n, o); });
    };
    c->lseek = [serve](int fd, off_t o, int w) {
        return serve([&](Impl& s) { return s.lseek(fd, o, w); });
    };
    c->unlink = [serve](const char* p) { return serve([&](Impl& s) { return s.unlink(p); }); };
    c->rename = [serve](const char* a, const char* b) {
        return serve([&](Impl& s) { return s.rename(a, b); });
    };
    c->fstat = [serve](int fd, struct stat* st) {
        return serve([&](Impl& s) { return s.fstat(fd, st); });
    };
    // Without links, lstat sees what stat sees.
    c->stat = [serve](const char* p, struct stat* st) {
        return serve([&](Impl& s) { return s.stat(p, st); });
    };
    c->lstat = c->stat;
    c->fcntl_lock = [serve](int fd, int cmd, struct flock* l) {
        return serve([&](Impl& s) { return s.fcntl_lock(fd, cmd, l); });
    };
    c->ftruncate = [serve](int fd, off_t len) {
        return serve([&](Impl& s) { return s.ftruncate(fd, len); });
    };
    c->fsync = [serve](int fd) { return serve([&](Impl& s) { return s.fsync(fd); }); };
    // Memory has no disk to start writing to: only the descriptor is checked.
    c->start_writeback = [serve](int fd, off_t, off_t) {
        return serve([&](Impl& s) { return s.fsync(fd); });
    };
    c->dup = [serve](int fd) { return serve([&](Impl& s) { return s.dup(fd); }); };
    c->flock = [serve](int fd, int op) { return serve([&](Impl& s) { return s.flock(fd, op); }); };
    c->chmod = [serve](const char* p, mode_t m) {
        return serve([&](Impl& s) { return s.chmod(p, m); });
    };
    c->mkstemp = [serve](char* t) { return serve([&](Impl& s) { return s.mkstemp(t); }); };
    c->fchmod = [serve](int fd, mode_t m) {
        return serve([&](Impl& s) { return s.fchmod(fd, m); });
    };
    c->readlink = [serve](const char* p, char*, size_t) {
        return serve([&](Impl& s) { return s.readlink(p); });
    };
    c->current_umask = [serve] { return serve([](Impl& s) { return s.umask; }); };
    c->status_flags = [serve](int fd) {
        return serve([&](Impl& s) { return s.status_flags(fd); });
    };
    c->opendir = [serve](const char* p) { return serve([&](Impl& s) { return s.opendir(p); }); };
    c->readdir = [serve](DIR* d) { return serve([&](Impl& s) { return s.readdir(d); }); };
    c->closedir = [serve](DIR* d) { return serve([&](Impl& s) { return s.closedir(d); }); };
    c->poll = [serve, outside = base->poll](struct pollfd* set, nfds_t n, int timeout) {
        bool ours = false;
        const int ready = serve([&](Impl& s) { return s.poll(set, n, ours); });
        // The base's poll runs after the lock is released, so a long wait there does not hold up
        // other threads' file calls.
        return ours ? ready : outside(set, n, timeout);
    };
    // Files held in memory are read, never mapped.
    c->map_file = [](int, size_t, off_t) {
        // DosFiles::map_window returns false on this result, before it has taken a guard entry.
        errno = ENODEV;
        return MAP_FAILED;
    };
    return c;
}

bool MemoryFileSystem::make_directories(std::string_view path) {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    return impl_->make_directories(path) != nullptr;
}

bool MemoryFileSystem::write_file(std::string_view path, std::string_view bytes, unsigned mode) {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    // "/a/b.txt" splits into the directory "/a", made if it is missing, and the name "b.txt"; a
    // path without a slash puts the file in the root.
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.size() > name_max) return false;
    std::shared_ptr<Node> dir =
        impl_->make_directories(slash == std::string_view::npos ? "" : path.substr(0, slash));
    if (!dir) return false;
    auto it = dir->entries.find(name);
    std::shared_ptr<Node> file;
    if (it == dir->entries.end()) {
        file = impl_->new_node(false, mode);
    } else {
        if (it->second->directory) return false;
        file = it->second;
    }
    // Only the growth over the old contents needs room. The check comes before the file is
    // touched, so a refusal leaves the old contents whole, though directories made on the way
    // remain.
    if (bytes.size() > file->data.size() && bytes.size() - file->data.size() > impl_->usage->room())
        return false;
    impl_->usage->used = impl_->usage->used - file->data.size() + bytes.size();
    // An existing file is changed in place, so descriptors already open on it see the new bytes.
    file->data.assign(bytes.begin(), bytes.end());
    file->mode = mode & 07777;
    file->touch();
    // A new file gets its name only now, when it is complete. `it` is still good, as nothing has
    // changed the directory's entries since the search.
    if (it == dir->entries.end()) Impl::link(*dir, name, std::move(file));
    return true;
}

std::optional<std::string> MemoryFileSystem::read_file(std::string_view path) const {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    // lookup takes a zero-terminated string, which a string_view need not be, and its result
    // refers to this copy.
    const std::string p(path);
    Lookup l = impl_->lookup(p.c_str());
    if (l.error || !l.node || l.node->directory) return std::nullopt;
    return std::string(l.node->data.begin(), l.node->data.end());
}

bool MemoryFileSystem::exists(std::string_view path) const {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    const std::string p(path);
    Lookup l = impl_->lookup(p.c_str());
    // True for directories as well; a file's name with a slash after it counts as an error and
    // gives false.
    return !l.error && l.node;
}

std::size_t MemoryFileSystem::open_descriptors() const {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    // Counts descriptors, so one made by dup adds to the figure although it shares its
    // description.
    return impl_->fds.size();
}

std::uint64_t MemoryFileSystem::used() const {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    // Includes files that have lost their name but are still open.
    return impl_->usage->used;
}

void MemoryFileSystem::set_capacity(std::uint64_t bytes) {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    // Nothing is removed when the new capacity is below the present use; files just cannot grow
    // until enough has been freed.
    impl_->usage->capacity = bytes;
}

}  // namespace platform
