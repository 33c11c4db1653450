// The list builder's writer: data, memo and key files streamed from the
// records as they come, under temporary names beside their final ones.
// Key entries are sorted in bounded runs that spill to a file already
// unlinked, then merged straight into the leaf level of the key file; the
// levels above are read back from the file itself. Memory stays the same
// whatever the number of records.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <utility>

#include "datafile/formats.h"
#include "datafile/key_value.h"
#include "datafile/path.h"
#include "mklist/mklist.h"
#include "platform/little_endian.h"

namespace mklist {

namespace fs = std::filesystem;
using namespace datafile;

namespace {

std::string upper(std::string_view s) {
    static const runtime::OptionsTable table;  // the default case mapping
    return table.upper(s);
}

std::string base_name(const DataFileDeclaration& decl) {
    std::string name = decl.file_name;
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    return upper(name);
}

std::uint16_t key_of(const DataFileDeclaration& decl) {
    return (decl.attributes & (attr::owner_protected | attr::enciphered)) ? owner_key(decl.owner)
                                                                          : 0;
}

std::string describe(int error) {
    return std::strerror(error);
}

// A directory's entries on the disk: what makes renames in it survive a crash.
bool flush_directory(const platform::SysCalls& sys, const std::string& dir, std::string& error) {
    const int fd = sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    const bool synced = fd >= 0 && sys.fsync(fd) == 0;
    const int why = errno;
    if (fd >= 0) sys.close(fd);
    if (!synced) error = dir + ": cannot flush the directory: " + describe(why);
    return synced;
}

// A file of ours written through the platform's calls with a buffer of its
// own, so that bytes still in the buffer can be changed in place.
class File {
  public:
    explicit File(const platform::SysCalls& sys) : sys_(sys) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { discard(); }

    // A new file beside `final_path` under a name nobody else uses.
    bool create(const std::string& final_path, std::string& error) {
        final_ = final_path;
        const fs::path p(final_path);
        std::random_device seed;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(seed()));
            const std::string name =
                (p.parent_path() / ("." + p.filename().string() + suffix)).string();
            fd_ = sys_.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                temp_ = name;
                return true;
            }
            if (errno != EEXIST) break;
        }
        error = final_path + ": cannot create a file beside it: " + describe(errno);
        return false;
    }
    // A scratch file that is gone from the directory as soon as it is made.
    bool create_scratch(const std::string& beside, std::string& error) {
        if (!create(beside, error)) return false;
        if (sys_.unlink(temp_.c_str()) != 0) {
            error = temp_ + ": cannot remove: " + describe(errno);
            return false;
        }
        temp_.clear();
        return true;
    }

    void put(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        buffer_.insert(buffer_.end(), b, b + n);
        if (buffer_.size() >= buffer_limit) flush();
    }
    void put(std::span<const std::uint8_t> s) { put(s.data(), s.size()); }

    // Changes bytes already put, wherever they are by now.
    void patch(std::uint64_t at, const void* p, std::size_t n) {
        if (at >= written_) {
            std::memcpy(buffer_.data() + (at - written_), p, n);
            return;
        }
        flush();
        if (!ok_) return;
        if (sys_.lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0 || !write_all(p, n) ||
            sys_.lseek(fd_, 0, SEEK_END) < 0)
            fail();
    }

    std::uint64_t size() const { return written_ + buffer_.size(); }

    bool flush() {
        if (ok_ && !buffer_.empty() && !write_all(buffer_.data(), buffer_.size())) fail();
        written_ += buffer_.size();
        buffer_.clear();
        return ok_;
    }

    // Reads bytes already put (flushed first).
    bool read(std::uint64_t at, void* p, std::size_t n) {
        if (!flush()) return false;
        auto* b = static_cast<std::uint8_t*>(p);
        while (n > 0) {
            const ssize_t r = sys_.pread(fd_, b, n, static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = EIO;
                fail();
                return false;
            }
            b += r;
            at += static_cast<std::uint64_t>(r);
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    // Everything on the disk, the file closed; its temporary name stays
    // until commit().
    bool finish(bool sync, std::string& error) {
        flush();
        // Only a file that replaces another must be on the disk before its
        // rename; a new one lost in a crash takes nothing with it.
        std::error_code ec;
        if (ok_ && sync && fs::exists(fs::symlink_status(final_, ec)) && sys_.fsync(fd_) != 0)
            fail();
        if (fd_ >= 0 && sys_.close(fd_) != 0 && ok_) fail();
        fd_ = -1;
        std::vector<std::uint8_t>().swap(buffer_);
        if (!ok_) error = failure();
        return ok_;
    }
    bool commit(std::string& error) {
        if (sys_.rename(temp_.c_str(), final_.c_str()) != 0) {
            error = final_ + ": cannot put in place: " + describe(errno);
            return false;
        }
        temp_.clear();
        return true;
    }
    // Closes and removes what is not committed.
    void discard() {
        if (fd_ >= 0) sys_.close(fd_);
        fd_ = -1;
        if (!temp_.empty()) sys_.unlink(temp_.c_str());
        temp_.clear();
    }

    bool ok() const { return ok_; }
    std::string failure() const { return final_ + ": cannot write: " + describe(errno_); }

  private:
    static constexpr std::size_t buffer_limit = 256 * 1024;

    bool write_all(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        while (n > 0) {
            const ssize_t w = sys_.write(fd_, b, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return false;
            }
            b += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    void fail() {
        if (ok_) errno_ = errno;
        ok_ = false;
    }

    const platform::SysCalls& sys_;
    int fd_ = -1;
    std::string temp_, final_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;  // bytes handed to the file
    bool ok_ = true;
    int errno_ = 0;
};

// Key entries as the leaves hold them: the record number, then the value.
// Order: the value as unsigned bytes, then the record number; that is the
// order of the bytes of the value followed by the record number written
// most significant first. Sorting spends most of its time comparing, so
// the first eight of those bytes are taken as one number (`head`) that
// settles most comparisons without reaching the entry again.
struct EntryOrder {
    std::size_t length;

    std::uint64_t head(const std::uint8_t* e) const {
        const std::uint32_t record = platform::decode_u32le(
            std::span<const std::uint8_t, 4>(e + KeyEntry::number_offset, 4));
        std::uint64_t h = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            std::uint8_t byte = 0;  // past the record number of a short key
            if (i < length)
                byte = e[KeyEntry::value_offset + i];
            else if (i < length + 4)
                byte = static_cast<std::uint8_t>(record >> (8 * (3 - (i - length))));
            h = h << 8 | byte;
        }
        return h;
    }
    // The order of two entries whose heads are equal.
    bool rest(const std::uint8_t* a, const std::uint8_t* b) const {
        for (std::size_t i = KeyEntry::value_offset + 8; i < KeyEntry::value_offset + length; ++i)
            if (a[i] != b[i]) return a[i] < b[i];
        return platform::decode_u32le(std::span<const std::uint8_t, 4>(a, 4)) <
               platform::decode_u32le(std::span<const std::uint8_t, 4>(b, 4));
    }
    bool operator()(const std::uint8_t* a, const std::uint8_t* b) const {
        const std::uint64_t x = head(a), y = head(b);
        return x != y ? x < y : rest(a, b);
    }
};

// An entry with its head, as the sort and the merge hold them.
struct Headed {
    std::uint64_t head;
    const std::uint8_t* entry;
};

// The nodes of one level, filled from left to right as entries come.
class LevelWriter {
  public:
    LevelWriter(File& out, std::size_t key_length, std::size_t cap, std::uint32_t first,
                std::size_t nodes)
        : out_(out),
          esize_(key_length + 4),
          cap_(cap),
          first_(first),
          nodes_(nodes),
          entries_(cap * esize_) {}

    // An entry as the node holds it (number, then value).
    void add(const std::uint8_t* entry) {
        if (count_ == cap_) write_node();
        std::memcpy(entries_.data() + count_++ * esize_, entry, esize_);
    }
    // An entry from its number and the bytes of its value.
    void add(std::uint32_t number, const std::uint8_t* value) {
        if (count_ == cap_) write_node();
        std::uint8_t* e = entries_.data() + count_++ * esize_;
        platform::encode_u32le(std::span<std::uint8_t, 4>(e + KeyEntry::number_offset, 4), number);
        std::memcpy(e + KeyEntry::value_offset, value, esize_ - 4);
    }
    void finish() {
        if (count_ > 0 || written_ < nodes_) write_node();
    }

  private:
    void write_node() {
        const std::size_t n = written_++;
        KeyNode head;  // the node's links; its entries are copied as they stand
        head.next = n + 1 < nodes_ ? first_ + static_cast<std::uint32_t>(n) + 1 : 0;
        head.previous = n > 0 ? first_ + static_cast<std::uint32_t>(n) - 1 : 0;
        encode_key_node(head, esize_ - 4, block_);
        block_[KeyNode::count_offset] = static_cast<std::uint8_t>(count_);
        std::memcpy(block_.data() + KeyNode::entries_offset, entries_.data(), count_ * esize_);
        out_.put(block_.data(), block_.size());
        count_ = 0;
    }

    File& out_;
    std::size_t esize_, cap_;
    std::uint32_t first_;
    std::size_t nodes_;
    std::size_t written_ = 0, count_ = 0;
    std::vector<std::uint8_t> entries_;
    std::array<std::uint8_t, KeyNode::size> block_{};
};

// The entries of one key: gathered in a bounded buffer, spilled in sorted
// runs, handed out in order at the end.
class KeySorter {
  public:
    KeySorter(const platform::SysCalls& sys, const KeyDescription& key, std::size_t memory,
              std::string beside)
        : key_(key),
          esize_(key.length + 4u),
          limit_(std::max<std::size_t>(memory / esize_, 64)),
          runs_(sys),
          beside_(std::move(beside)) {
        // Once, so that growing never doubles it past the bound; pages
        // not yet used cost nothing.
        buffer_.reserve(limit_ * esize_);
    }

    std::uint64_t count() const { return count_; }

    bool add(std::uint32_t record, std::span<const std::uint8_t> value, std::string& error) {
        const std::size_t at = buffer_.size();
        buffer_.resize(at + esize_);
        // As encode_key_entry lays it out, without a value of its own to allocate.
        std::uint8_t* e = buffer_.data() + at;
        platform::encode_u32le(std::span<std::uint8_t, 4>(e + KeyEntry::number_offset, 4), record);
        std::memcpy(e + KeyEntry::value_offset, value.data(), key_.length);
        ++count_;
        return buffer_.size() < limit_ * esize_ || spill(error);
    }

    // Every entry in order to `sink`.
    template <typename Sink>
    bool drain(Sink&& sink, std::string& error) {
        if (run_list_.empty()) {
            for (const Headed& h : sorted()) sink(h.entry);
            return true;
        }
        if (!spill(error)) return false;
        std::vector<std::uint8_t>().swap(buffer_);  // the merge reads within the same bound
        return merge(sink, error);
    }

  private:
    std::vector<Headed> sorted() const {
        const EntryOrder order{key_.length};
        std::vector<Headed> items;
        items.reserve(buffer_.size() / esize_);
        for (std::size_t at = 0; at < buffer_.size(); at += esize_)
            items.push_back({order.head(buffer_.data() + at), buffer_.data() + at});
        std::sort(items.begin(), items.end(), [&](const Headed& a, const Headed& b) {
            return a.head != b.head ? a.head < b.head : order.rest(a.entry, b.entry);
        });
        return items;
    }

    bool spill(std::string& error) {
        if (buffer_.empty()) return true;
        if (!runs_open_ && !(runs_open_ = runs_.create_scratch(beside_, error))) return false;
        const std::uint64_t start = runs_.size();
        for (const Headed& h : sorted()) runs_.put(h.entry, esize_);
        run_list_.push_back({start, buffer_.size() / esize_});
        buffer_.clear();
        if (!runs_.flush()) {
            error = runs_.failure();
            return false;
        }
        return true;
    }

    // The runs read in slices and merged by a heap of their heads.
    template <typename Sink>
    bool merge(Sink&& sink, std::string& error) {
        // The runs share the sorting memory, however many there are.
        const std::size_t slice_entries = std::max<std::size_t>(limit_ / run_list_.size(), 16);
        struct Reader {
            std::uint64_t next, left;  // file offset, entries not yet read
            std::vector<std::uint8_t> slice;
            std::size_t at = 0;
        };
        std::vector<Reader> readers;
        for (const auto& r : run_list_) readers.push_back({r.offset, r.entries, {}, 0});
        const auto refill = [&](Reader& r) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(r.left, slice_entries));
            r.slice.resize(n * esize_);
            r.at = 0;
            if (n && !runs_.read(r.next, r.slice.data(), r.slice.size())) return false;
            r.next += r.slice.size();
            r.left -= n;
            return true;
        };
        const EntryOrder order{key_.length};
        struct Head {
            std::uint64_t head;
            std::size_t reader;
        };
        const auto entry = [&](std::size_t i) { return readers[i].slice.data() + readers[i].at; };
        const auto later = [&](const Head& a, const Head& b) {
            return a.head != b.head ? a.head > b.head
                                    : order.rest(entry(b.reader), entry(a.reader));
        };
        std::vector<Head> heap;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (!refill(readers[i])) break;
            if (!readers[i].slice.empty()) heap.push_back({order.head(entry(i)), i});
        }
        std::make_heap(heap.begin(), heap.end(), later);
        while (!heap.empty() && runs_.ok()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            const std::size_t i = heap.back().reader;
            Reader& r = readers[i];
            sink(entry(i));
            r.at += esize_;
            if (r.at == r.slice.size() && (!refill(r) || r.slice.empty())) {
                heap.pop_back();
                continue;
            }
            heap.back().head = order.head(entry(i));
            std::push_heap(heap.begin(), heap.end(), later);
        }
        if (!runs_.ok()) error = runs_.failure();
        return runs_.ok();
    }

    struct Run {
        std::uint64_t offset, entries;
    };
    const KeyDescription& key_;
    std::size_t esize_, limit_;
    std::vector<std::uint8_t> buffer_;
    File runs_;
    bool runs_open_ = false;
    std::string beside_;
    std::vector<Run> run_list_;
    std::uint64_t count_ = 0;
};

// The path a final name stands for: a symbolic link is followed, as a
// shell redirection would, so the file it names is the one replaced.
std::string target_of(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p.string();
    const fs::path t = fs::weakly_canonical(p, ec);
    return ec ? p.string() : t.string();
}

}  // namespace

// The key files of some keys of one declaration: each key's entries built
// from the records as they come, sorted in runs, and written out as a tree.
class KeySetWriter {
  public:
    // Key values are built with `table`'s letter case and collating sequence.
    KeySetWriter(const platform::SysCalls& sys, const DataFileDeclaration& decl,
                 std::vector<std::size_t> keys, const WriteOptions& options,
                 const runtime::OptionsTable& table)
        : sys_(sys), decl_(decl), chosen_(std::move(keys)), options_(options), table_(table) {}

    // Each chosen key's file under a temporary name beside `path_of(key)`.
    bool open(const std::function<std::string(std::size_t)>& path_of, std::string& error) {
        for (const std::size_t key : chosen_) {
            const std::string key_path = path_of(key);
            files_.push_back(std::make_unique<File>(sys_));
            if (!files_.back()->create(key_path, error)) return false;
            paths_.push_back(key_path);
            // Its runs spill beside the key file and are told by its name.
            sorters_.push_back(
                std::make_unique<KeySorter>(sys_, decl_.keys[key], options_.sort_memory, key_path));
            builders_.emplace_back(decl_.keys[key], table_);
            value_.resize(std::max<std::size_t>(value_.size(), decl_.keys[key].length));
        }
        return true;
    }

    // A live record: its entry in every chosen key.
    bool add(std::uint32_t number, std::span<const std::uint8_t> data, std::string& error) {
        for (std::size_t i = 0; i < chosen_.size(); ++i) {
            const std::span<std::uint8_t> v(value_.data(), builders_[i].length());
            builders_[i].build(data, v);
            if (!sorters_[i]->add(number, v, error)) return false;
        }
        return true;
    }

    // Every key file complete and closed, still under its temporary name.
    bool finish(std::string& error) {
        for (std::size_t i = 0; i < chosen_.size(); ++i)
            if (!write_key_file(i, error)) return false;
        return true;
    }

    bool commit(std::string& error) {
        for (auto& f : files_)
            if (!f->commit(error)) return false;
        return true;
    }

    std::size_t size() const { return chosen_.size(); }
    const std::string& path(std::size_t i) const { return paths_[i]; }
    std::uint64_t entries(std::size_t i) const { return sorters_[i]->count(); }

  private:
    // The tree bottom up: the leaves from the sorted entries, each level
    // above from the last entry of every node below, read back.
    bool write_key_file(std::size_t key, std::string& error) {
        const auto& k = decl_.keys[chosen_[key]];
        File& out = *files_[key];
        KeySorter& sorter = *sorters_[key];
        const std::size_t esize = k.length + 4u;
        const std::size_t cap = std::min<std::size_t>(KeyNode::capacity(k.length), 255);

        struct Level {
            std::uint32_t first;
            std::size_t nodes;
        };
        std::vector<Level> levels;
        std::uint32_t node = 1;
        for (std::uint64_t entries = sorter.count();;) {
            const std::size_t nodes =
                std::max<std::size_t>(1, static_cast<std::size_t>((entries + cap - 1) / cap));
            levels.push_back({node, nodes});
            node += static_cast<std::uint32_t>(nodes);
            if (nodes == 1) break;
            entries = nodes;
        }
        KeyFileHeader h;
        h.root = levels.back().first;
        h.entry_count = static_cast<std::uint32_t>(sorter.count());
        h.node_count = node - 1;
        h.last_leaf = levels[0].first + static_cast<std::uint32_t>(levels[0].nodes) - 1;
        h.flags = k.flags;
        h.component_count = static_cast<std::uint8_t>(k.components.size());
        h.entry_size = static_cast<std::uint16_t>(esize);
        h.level_count = static_cast<std::uint16_t>(levels.size());
        std::array<std::uint8_t, key_block_size> block{};
        encode_key_file_header(h, std::span(block).first<KeyFileHeader::size>());
        out.put(block.data(), block.size());

        LevelWriter leaves(out, k.length, cap, levels[0].first, levels[0].nodes);
        if (!sorter.drain([&](const std::uint8_t* e) { leaves.add(e); }, error)) return false;
        leaves.finish();
        // The nodes below are read back in slices of this many.
        constexpr std::size_t slice_nodes = 64;
        std::vector<std::uint8_t> slice(slice_nodes * key_block_size);
        for (std::size_t l = 1; l < levels.size() && out.ok(); ++l) {
            const Level& below = levels[l - 1];
            LevelWriter up(out, k.length, cap, levels[l].first, levels[l].nodes);
            for (std::size_t n = 0; n < below.nodes && out.ok(); n += slice_nodes) {
                const std::size_t count = std::min(slice_nodes, below.nodes - n);
                const std::uint32_t child = below.first + static_cast<std::uint32_t>(n);
                if (!out.read(static_cast<std::uint64_t>(child) * key_block_size, slice.data(),
                              count * key_block_size))
                    break;
                // An entry above a node holds the node's greatest value.
                for (std::size_t i = 0; i < count; ++i) {
                    KeyNode node = decode_key_node(
                        std::span(slice).subspan(i * key_block_size).first<KeyNode::size>(),
                        k.length);
                    up.add(child + static_cast<std::uint32_t>(i), node.entries.back().value.data());
                }
            }
            up.finish();
        }
        return out.finish(options_.sync, error);
    }

    const platform::SysCalls& sys_;
    const DataFileDeclaration& decl_;
    const std::vector<std::size_t> chosen_;  // key positions from 0
    const WriteOptions& options_;
    const runtime::OptionsTable table_;
    std::vector<std::unique_ptr<File>> files_;
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<KeySorter>> sorters_;
    std::vector<KeyValueBuilder> builders_;
    std::vector<std::uint8_t> value_;
};

// The files of one declaration as its records come.
class FileSetWriter {
  public:
    FileSetWriter(const platform::SysCalls& sys, std::string dir, const DataFileDeclaration& decl,
                  const WriteOptions& options)
        : dir_(std::move(dir)),
          decl_(decl),
          options_(options),
          data_(sys),
          memo_(sys),
          keys_(sys, decl, all_keys(decl), options, runtime::OptionsTable()) {}

    bool open(std::string& error) {
        const auto names = file_names(decl_);
        std::size_t n = 0;
        if (!data_.create(path(names[n++]), error)) return false;
        if (decl_.has_memo() && !memo_.create(path(names[n++]), error)) return false;
        if (!keys_.open([&](std::size_t key) { return path(names[n + key]); }, error)) return false;
        start_data();
        most_records_ = max_records(decl_);
        if (decl_.has_memo()) {
            std::array<std::uint8_t, MemoFileHeader::size> head{};
            encode_memo_file_header({}, head);
            memo_.put(head.data(), head.size());
        }
        return true;
    }

    bool add(std::span<const std::uint8_t> data, bool deleted, std::string_view memo,
             std::string& error) {
        if (record_count_ >= most_records_) {
            error = "more records than " + decl_.file_name + " can hold (" +
                    std::to_string(most_records_) + ")";
            return false;
        }
        const std::uint32_t number = ++record_count_;
        std::uint32_t link = 0;
        if (deleted) {
            ++deleted_count_;
            if (decl_.attributes & attr::reuse_deleted) chain_deleted(number);
        } else {
            link = put_memo(memo);
            if (!keys_.add(number, data, error)) return false;
        }
        put_slot(data, deleted, link);
        if (!data_.ok() || !memo_.ok()) {
            error = data_.ok() ? memo_.failure() : data_.failure();
            return false;
        }
        return true;
    }

    // Headers and key files complete, everything flushed to the disk.
    bool finish(std::string& error) {
        const std::array<std::uint8_t, DataFileHeader::size> h = header();
        data_.patch(0, h.data(), h.size());
        if (!data_.finish(options_.sync, error)) return false;
        if (decl_.has_memo() && !memo_.finish(options_.sync, error)) return false;
        return keys_.finish(error);
    }

    bool commit(std::string& error) {
        if (!data_.commit(error)) return false;
        if (decl_.has_memo() && !memo_.commit(error)) return false;
        return keys_.commit(error);
    }

  private:
    std::string path(const std::string& name) const { return target_of(fs::path(dir_) / name); }

    void start_data() {
        const bool owner = (decl_.attributes & attr::owner_protected) != 0;
        auto area = encode_descriptor_area(decl_);
        if (owner) {
            std::size_t at = decl_.fields.size() * FieldDescription::size;
            for (const auto& k : decl_.keys) {
                cipher(std::span(area.data() + at, KeyDescription::size - 1), key_of(decl_));
                at += k.stored_size();
            }
        }
        data_offset_ =
            static_cast<std::uint32_t>(DataFileHeader::size + area.size() + options_.data_gap);
        const std::uint8_t blank[DataFileHeader::size] = {};  // the header comes last
        data_.put(blank, sizeof blank);
        data_.put(area);
        const std::vector<std::uint8_t> gap(options_.data_gap, 0);
        data_.put(gap);
        slot_.assign(decl_.record_length, 0);
    }

    std::uint64_t slot_offset(std::uint32_t number) const {
        return data_offset_ + static_cast<std::uint64_t>(number - 1) * decl_.record_length;
    }

    // Deleted slots are chained in ascending order for reuse: each one's
    // link is set when the next one comes.
    void chain_deleted(std::uint32_t number) {
        if (last_deleted_) {
            std::array<std::uint8_t, RecordHeader::size> head{};
            encode_record_header({RecordHeader::status_deleted, number}, head);
            data_.patch(slot_offset(last_deleted_) + RecordHeader::link_offset,
                        head.data() + RecordHeader::link_offset,
                        head.size() - RecordHeader::link_offset);
        } else {
            first_free_ = number;
        }
        last_deleted_ = number;
    }

    std::uint32_t put_memo(std::string_view text) {
        if (text.empty() || !decl_.has_memo()) return 0;
        if (text.size() > decl_.memo_length) text = text.substr(0, decl_.memo_length);
        const std::size_t blocks =
            (text.size() + MemoBlock::text_length - 1) / MemoBlock::text_length;
        const std::uint32_t first = next_block_;
        for (std::size_t b = 0; b < blocks; ++b) {
            MemoBlock m;
            m.link = b + 1 < blocks ? next_block_ + 1 : 0;
            const auto part = text.substr(b * MemoBlock::text_length, MemoBlock::text_length);
            std::copy(part.begin(), part.end(), m.text.begin());
            if (decl_.attributes & attr::enciphered) cipher(m.text, key_of(decl_));
            std::array<std::uint8_t, MemoBlock::size> block{};
            encode_memo_block(m, block);
            memo_.put(block.data(), block.size());
            ++next_block_;
        }
        return first;
    }

    void put_slot(std::span<const std::uint8_t> data, bool deleted, std::uint32_t link) {
        RecordHeader rh;
        rh.status = deleted ? RecordHeader::status_deleted : RecordHeader::status_new;
        rh.link = link;
        std::fill(slot_.begin(), slot_.end(), 0);
        encode_record_header(rh, std::span(slot_).first<RecordHeader::size>());
        std::memcpy(slot_.data() + RecordHeader::size, data.data(),
                    std::min<std::size_t>(data.size(), slot_.size() - RecordHeader::size));
        if (decl_.attributes & attr::enciphered)
            cipher(std::span(slot_).subspan(RecordHeader::size), key_of(decl_));
        data_.put(slot_);
    }

    std::array<std::uint8_t, DataFileHeader::size> header() const {
        DataFileHeader h;
        h.attributes = decl_.attributes;
        if (options_.clear_bit7) h.attributes &= static_cast<std::uint16_t>(~attr::declared);
        h.key_count = static_cast<std::uint8_t>(decl_.keys.size());
        h.record_count = record_count_;
        h.deleted_count = deleted_count_;
        h.field_count = static_cast<std::uint16_t>(decl_.fields.size());
        h.picture_count = static_cast<std::uint16_t>(decl_.pictures.size());
        h.array_count = decl_.array_count;
        h.record_length = decl_.record_length;
        h.data_offset = data_offset_;
        h.last_record = record_count_;
        h.first_record = record_count_ ? 1 : 0;
        h.first_free = first_free_;
        h.record_name = decl_.record_name;
        h.memo_name = decl_.memo_name;
        h.prefix = decl_.prefix;
        h.record_prefix = decl_.record_prefix;
        h.memo_length = decl_.has_memo() ? decl_.memo_length : 0;
        h.memo_width = decl_.memo_width;
        return seal_data_file_header(h, (decl_.attributes & attr::owner_protected) != 0,
                                     key_of(decl_));
    }

    std::string dir_;
    const DataFileDeclaration& decl_;
    const WriteOptions& options_;
    File data_, memo_;
    KeySetWriter keys_;
    std::vector<std::uint8_t> slot_;
    std::uint32_t data_offset_ = 0, record_count_ = 0, deleted_count_ = 0, first_free_ = 0,
                  last_deleted_ = 0;
    std::uint32_t next_block_ = 1, most_records_ = 0;
};

std::uint32_t max_records(const DataFileDeclaration& decl) {
    // A DOS file ends before 4 GiB: every slot must lie within 32-bit offsets.
    const std::uint64_t start = DataFileHeader::size + encode_descriptor_area(decl).size();
    return static_cast<std::uint32_t>((0xFFFFFFFFull - start) / decl.record_length);
}

ListWriter::ListWriter(std::string dir, std::vector<const DataFileDeclaration*> decls,
                       WriteOptions options)
    : dir_(std::move(dir)), decls_(std::move(decls)), options_(std::move(options)) {
    if (!options_.calls) options_.calls = platform::real_syscalls();
}

ListWriter::~ListWriter() {
    files_.clear();  // their temporary files go first
    if (committed_) return;
    // Directories this writer made, deepest first; only while empty.
    std::error_code ec;
    for (auto d = made_.rbegin(); d != made_.rend(); ++d) fs::remove(*d, ec);
}

bool ListWriter::open(std::string& error) {
    std::error_code ec;
    for (fs::path p = fs::absolute(dir_, ec); !p.empty() && !fs::exists(fs::symlink_status(p, ec));
         p = p.parent_path()) {
        made_.insert(made_.begin(), p.string());
        if (p == p.parent_path()) break;
    }
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_, ec)) {
        error = dir_ + ": not a directory";
        return false;
    }
    if (!options_.force) {
        for (const auto* d : decls_) {
            for (const auto& n : file_names(*d)) {
                const fs::path p = fs::path(dir_) / n;
                if (fs::exists(fs::symlink_status(p, ec))) {
                    error = p.string() + ": a list is already there (use --force to replace it)";
                    return false;
                }
            }
        }
    }
    for (const auto* d : decls_) {
        files_.push_back(std::make_unique<FileSetWriter>(*options_.calls, dir_, *d, options_));
        if (!files_.back()->open(error)) return false;
    }
    return true;
}

bool ListWriter::add(std::size_t file, std::span<const std::uint8_t> data, bool deleted,
                     std::string_view memo, std::string& error) {
    return files_[file]->add(data, deleted, memo, error);
}

bool ListWriter::commit(std::string& error) {
    // Every file complete and on the disk before the first takes its name,
    // so a failure leaves the old list whole.
    for (auto& f : files_)
        if (!f->finish(error)) return false;
    for (auto& f : files_)
        if (!f->commit(error)) return false;
    committed_ = true;
    // The new names on the disk too, so that a crash does not bring back the old list.
    return !options_.sync || flush_directory(*options_.calls, dir_, error);
}

std::vector<std::string> file_names(const DataFileDeclaration& decl) {
    const std::string base = base_name(decl);
    std::vector<std::string> names{base + ".DAT"};
    if (decl.has_memo()) names.push_back(base + ".MEM");
    for (std::size_t i = 0; i < decl.keys.size(); ++i)
        names.push_back(base + key_extension(static_cast<int>(i + 1), decl.keys[i].is_index));
    return names;
}

std::vector<std::size_t> all_keys(const DataFileDeclaration& decl) {
    std::vector<std::size_t> keys(decl.keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = i;
    return keys;
}

KeyFilesWriter::KeyFilesWriter(std::string dir, std::vector<KeySelection> selections,
                               WriteOptions options, const runtime::OptionsTable& table)
    : dir_(std::move(dir)),
      selections_(std::move(selections)),
      options_(std::move(options)),
      table_(table) {
    if (!options_.calls) options_.calls = platform::real_syscalls();
}

KeyFilesWriter::~KeyFilesWriter() = default;  // uncommitted files go with their sets

bool KeyFilesWriter::open(std::string& error) {
    for (const KeySelection& s : selections_) {
        const auto names = file_names(*s.decl);
        const std::size_t first_key = names.size() - s.decl->keys.size();
        const auto path_of = [&](std::size_t key) {
            for (std::size_t i = 0; i < s.keys.size() && i < s.paths.size(); ++i)
                if (s.keys[i] == key) return target_of(s.paths[i]);
            return target_of(fs::path(dir_) / names[first_key + key]);
        };
        sets_.push_back(
            std::make_unique<KeySetWriter>(*options_.calls, *s.decl, s.keys, options_, table_));
        if (!sets_.back()->open(path_of, error)) return false;
    }
    return true;
}

bool KeyFilesWriter::add(std::size_t selection, std::uint32_t record,
                         std::span<const std::uint8_t> data, std::string& error) {
    return sets_[selection]->add(record, data, error);
}

bool KeyFilesWriter::commit(std::string& error, const std::function<bool()>& proceed) {
    // Every new file whole and on the disk before the first takes its name.
    for (auto& s : sets_)
        if (!s->finish(error)) return false;
    if (proceed && !proceed()) return false;
    for (auto& s : sets_)
        if (!s->commit(error)) return false;
    if (!options_.sync) return true;
    // The renames themselves on the disk: every directory that took one (a
    // key file reached through a symbolic link may live elsewhere).
    std::vector<std::string> dirs;
    for (const Written& w : files()) {
        const std::string d = fs::path(w.path).parent_path().string();
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    }
    for (const std::string& d : dirs)
        if (!flush_directory(*options_.calls, d, error)) return false;
    return true;
}

std::vector<KeyFilesWriter::Written> KeyFilesWriter::files() const {
    std::vector<Written> out;
    for (const auto& s : sets_)
        for (std::size_t i = 0; i < s->size(); ++i) out.push_back({s->path(i), s->entries(i)});
    return out;
}

namespace {

bool write_sets(const std::string& dir, const std::vector<const DataFileDeclaration*>& decls,
                const std::vector<const RecordSet*>& sets, const WriteOptions& options,
                std::string& error) {
    for (std::size_t f = 0; f < decls.size(); ++f) {
        if (sets[f]->data_length() != decls[f]->data_length) {
            error = "records do not fit the declaration of " + decls[f]->file_name;
            return false;
        }
    }
    ListWriter w(dir, decls, options);
    if (!w.open(error)) return false;
    for (std::size_t f = 0; f < decls.size(); ++f) {
        const RecordSet& s = *sets[f];
        for (std::size_t i = 0; i < s.size(); ++i)
            if (!w.add(f, s.data(i), s.deleted(i), s.memo(i), error)) return false;
    }
    return w.commit(error);
}

}  // namespace

bool write_files(const std::string& dir, const DataFileDeclaration& decl, const RecordSet& records,
                 const WriteOptions& options, std::string& error) {
    return write_sets(dir, {&decl}, {&records}, options, error);
}

bool write_list(const std::string& dir, const RecordSet& dbase, const RecordSet& system,
                const WriteOptions& options, std::string& error) {
    return write_sets(dir, {&dbase_declaration(), &system_declaration()}, {&dbase, &system},
                      options, error);
}

}  // namespace mklist
