// kavlist check of a key file: its header against the declaration and the
// file's size, the tree walked from the root (every node reached once, the
// links of each level both ways, entries in order, each entry above the
// leaves holding the greatest value under its child), and its contents
// against the data file: one entry per live record with the value NEXT
// builds. The walk goes depth first with a read-ahead window for each
// level, so a tree written level by level is read front to back; the
// contents are held against the data file's scan through a digest, and
// only where the digests differ are the records read again to name them.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "kavlist/check_internal.h"
#include "platform/little_endian.h"

namespace kavlist::checking {

namespace {

using datafile::KeyFileHeader;
using datafile::KeyNode;

constexpr std::uint16_t max_levels = 64;
constexpr std::size_t leaf_window = 1u << 20;
constexpr std::size_t upper_window = 64u << 10;
// Records whose entry values are held at once when the digests differ.
constexpr std::uint32_t value_chunk = 2u << 20;

// One depth-first walk of a key file's tree. With `out` it tells every
// fault of the tree's shape; without, it only hands over the leaf entries.
class TreeWalk {
  public:
    TreeWalk(OpenedFile& file, const KeyFileHeader& h, std::size_t key_length, std::uint32_t nodes,
             Findings* out)
        : file_(file),
          h_(h),
          key_length_(key_length),
          esize_(key_length + 4),
          cap_(std::min<std::size_t>(KeyNode::capacity(key_length), 255)),
          nodes_(nodes),
          out_(out),
          reached_(nodes + 1ull),
          last_node_(h.level_count + 1u, 0),
          last_next_(h.level_count + 1u, 0),
          prev_value_(key_length) {
        for (std::uint16_t l = 0; l <= h.level_count; ++l)
            windows_.push_back(std::make_unique<BlockReader>(
                file_, l == h.level_count ? leaf_window : upper_window));
    }

    std::uint64_t leaf_entries() const { return leaf_entries_; }
    // Whether the root could be read at all.
    bool rooted() const { return rooted_; }
    std::uint32_t last_leaf() const { return last_leaf_; }

    // leaf(node, entry from 1, record, value) for every leaf entry in tree order.
    template <typename Leaf>
    bool run(Leaf&& leaf, std::string& failure) {
        stack_.clear();
        stack_.reserve(h_.level_count + 1u);
        if (!enter(h_.root, 1, 0, failure)) return failure.empty();
        rooted_ = true;
        while (!stack_.empty()) {
            Frame& fr = stack_.back();
            if (fr.level == h_.level_count) {
                walk_leaf(fr, leaf);
                finish_child();
                continue;
            }
            bool descended = false;
            while (fr.i < fr.count && !descended) {
                const auto e = entry(fr, fr.i++);
                const std::uint32_t child = platform::decode_u32le_at(e, 0);
                if (child == 0 || child > h_.node_count) {
                    tell(FindingId::node_child, node_at(fr.node), {num(fr.i), num(child)});
                    continue;
                }
                const std::uint32_t parent = fr.node;
                const std::uint16_t level = static_cast<std::uint16_t>(fr.level + 1);
                // `fr` may move when the child is pushed.
                if (!enter(child, level, parent, failure)) {
                    if (!failure.empty()) return false;
                    continue;
                }
                descended = true;
            }
            if (!descended) finish_child();
        }
        for (std::uint16_t l = 1; l <= h_.level_count; ++l)
            if (last_node_[l] != 0 && last_next_[l] != 0)
                tell(FindingId::node_next, node_at(last_node_[l]),
                     {num(last_next_[l]), std::string("none")});
        return true;
    }

    // Nodes of the file that the walk never reached.
    void tell_unreached() {
        for (std::uint32_t n = 1; n <= nodes_; ++n)
            if (!reached_.test(n)) tell(FindingId::node_unreached, node_at(n), {});
    }

  private:
    struct Frame {
        std::uint32_t node = 0;
        std::uint16_t level = 0;
        std::size_t count = 0;
        std::size_t i = 0;  // the next entry to go down from
        std::array<std::uint8_t, KeyNode::size> bytes{};
    };

    void tell(FindingId id, std::string where, std::initializer_list<std::string> args) {
        if (out_) out_->add(id, file_.name(), std::move(where), args);
    }

    std::span<const std::uint8_t> entry(const Frame& fr, std::size_t i) const {
        return std::span<const std::uint8_t>(fr.bytes).subspan(KeyNode::entries_offset + i * esize_,
                                                               esize_);
    }

    // Reads node n of the level and pushes it; false when it is not to be
    // walked (told) or a read failed (`failure` set).
    bool enter(std::uint32_t n, std::uint16_t level, std::uint32_t from, std::string& failure) {
        if (reached_.test_and_set(n)) {
            tell(FindingId::node_twice, node_at(n), {num_or_none(from)});
            return false;
        }
        Frame fr;
        std::size_t got = 0;
        if (!windows_[level]->read(node_position(n), fr.bytes, got, failure)) return false;
        if (got < fr.bytes.size()) {
            tell(FindingId::node_cut, node_at(n), {});
            return false;
        }
        fr.node = n;
        fr.level = level;
        const std::uint32_t next = platform::decode_u32le_at(fr.bytes, KeyNode::next_offset);
        const std::uint32_t previous =
            platform::decode_u32le_at(fr.bytes, KeyNode::previous_offset);
        if (last_node_[level] != 0 && last_next_[level] != n)
            tell(FindingId::node_next, node_at(last_node_[level]),
                 {num_or_none(last_next_[level]), num(n)});
        if (previous != last_node_[level])
            tell(FindingId::node_previous, node_at(n),
                 {num_or_none(previous), num_or_none(last_node_[level])});
        last_node_[level] = n;
        last_next_[level] = next;
        fr.count = fr.bytes[KeyNode::count_offset];
        const bool empty_tree = n == h_.root && level == h_.level_count && h_.entry_count == 0;
        if (fr.count > cap_ || (fr.count == 0 && !empty_tree)) {
            tell(FindingId::node_entry_count, node_at(n), {num(fr.count), num(cap_)});
            fr.count = std::min(fr.count, cap_);
        }
        stack_.push_back(fr);
        return true;
    }

    template <typename Leaf>
    void walk_leaf(const Frame& fr, Leaf&& leaf) {
        for (std::size_t i = 0; i < fr.count; ++i) {
            const auto e = entry(fr, i);
            const std::uint32_t record = platform::decode_u32le_at(e, 0);
            const auto value = e.subspan(4);
            if (have_prev_) {
                const int c = std::memcmp(value.data(), prev_value_.data(), key_length_);
                if (c < 0 || (c == 0 && record <= prev_record_))
                    tell(FindingId::node_order, node_at(fr.node), {num(i + 1)});
            }
            std::copy(value.begin(), value.end(), prev_value_.begin());
            prev_record_ = record;
            have_prev_ = true;
            ++leaf_entries_;
            leaf(fr.node, i + 1, record, value);
        }
        last_leaf_ = fr.node;
    }

    // The node on top is done: the entry above it must hold the greatest
    // value under it, which is the last leaf value the walk met.
    void finish_child() {
        const std::uint32_t child = stack_.back().node;
        stack_.pop_back();
        if (stack_.empty()) return;
        const Frame& parent = stack_.back();
        const auto value = entry(parent, parent.i - 1).subspan(4);
        if (!have_prev_ || !std::equal(value.begin(), value.end(), prev_value_.begin()))
            tell(FindingId::node_upper, node_at(parent.node), {num(parent.i), num(child)});
    }

    OpenedFile& file_;
    const KeyFileHeader& h_;
    std::size_t key_length_, esize_, cap_;
    std::uint32_t nodes_;  // nodes wholly in the file, at most the node count
    Findings* out_;
    Bitmap reached_;
    std::vector<std::unique_ptr<BlockReader>> windows_;  // by level
    std::vector<std::uint32_t> last_node_,
        last_next_;  // by level: the last node met, its next link
    std::vector<Frame> stack_;
    std::vector<std::uint8_t> prev_value_;
    std::uint32_t prev_record_ = 0;
    bool have_prev_ = false;
    std::uint64_t leaf_entries_ = 0;
    std::uint32_t last_leaf_ = 0;
    bool rooted_ = false;
};

// The header against the declaration and the file; false when the tree
// cannot be walked.
bool check_key_header(const OpenedFile& kf, const KeyFileHead& head,
                      const datafile::KeyDescription& decl, std::uint32_t& nodes, Findings& out) {
    const std::string& file = kf.name();
    if (head.bytes.size() < KeyFileHeader::size) {
        out.add(FindingId::key_header_short, file, "header", {num(head.bytes.size())});
        return false;
    }
    const KeyFileHeader& h = head.header;
    if (h.entry_size != decl.length + 4u) {
        out.add(FindingId::key_entry_size, file, "entry size",
                {num(h.entry_size), num(decl.length)});
        return false;
    }
    if ((h.flags ^ decl.flags) & datafile::key_flag::compared)
        out.add(FindingId::key_flags, file, "key flags", {num(h.flags), num(decl.flags)});
    const std::uint64_t in_file =
        kf.size() >= datafile::key_block_size ? kf.size() / datafile::key_block_size - 1 : 0;
    const std::uint64_t expected = node_position(h.node_count) + datafile::key_block_size;
    if (h.node_count > in_file) {
        out.add(FindingId::key_node_count, file, "node count", {num(h.node_count), num(in_file)});
    } else if (kf.size() > expected) {
        out.add(FindingId::key_extra_bytes, file, "file size",
                {num(kf.size() - expected), num(h.node_count)});
    }
    nodes = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.node_count, in_file));
    if (h.root == 0 || h.root > h.node_count) {
        out.add(FindingId::key_root, file, "root", {num(h.root), num(h.node_count)});
        return false;
    }
    if (h.level_count == 0 || h.level_count > max_levels) {
        out.add(FindingId::key_levels, file, "level count",
                {num(h.level_count), "a tree has 1 to " + num(max_levels)});
        return false;
    }
    return true;
}

// Names the live records whose entry holds another value than the one
// built from the record, a range of records at a time.
bool find_wrong_values(ListFile& f, int n, OpenedFile& kf, const KeyFileHeader& h,
                       std::uint32_t nodes, const DataScan& scan, Findings& out,
                       std::string& failure) {
    std::vector<std::uint8_t> value(f.key_length(n));
    for (std::uint64_t lo = 1; lo <= scan.slots; lo += value_chunk) {
        const std::uint64_t hi = std::min<std::uint64_t>(lo + value_chunk, scan.slots + 1ull);
        std::vector<std::uint64_t> held(static_cast<std::size_t>(hi - lo), 0);
        Bitmap seen(scan.slots + 1ull);
        TreeWalk walk(kf, h, value.size(), nodes, nullptr);
        const auto take = [&](std::uint32_t, std::size_t, std::uint32_t record,
                              std::span<const std::uint8_t> v) {
            if (record < lo || record >= hi || seen.test_and_set(record)) return;
            if (scan.live.test(record)) held[record - lo] = entry_hash(record, v);
        };
        if (!walk.run(take, failure)) return false;
        const bool read = f.scan(
            [&](const Slot& s) {
                if (s.number >= hi) return false;
                if (s.number < lo || s.header.deleted() || held[s.number - lo] == 0) return true;
                f.key_value(n, s.data, value);
                if (entry_hash(s.number, value) != held[s.number - lo])
                    out.add(FindingId::entry_value, kf.name(), record_at(s.number), {});
                return true;
            },
            failure);
        if (!read && !failure.empty()) return false;
    }
    return true;
}

}  // namespace

bool check_key_file(ListFile& f, int n, const DataScan& scan, Findings& out, std::string& failure) {
    const auto& decl = f.declaration().keys[static_cast<std::size_t>(n) - 1];
    if (decl.is_index) return true;  // made when first used; none of the list's keys is one
    OpenedFile kf;
    std::string error;
    const OpenStatus status =
        kf.open(f.directory(), f.key_name(n), Sharing::read_deny_write, error);
    if (status == OpenStatus::in_use) {
        failure = error;
        return false;
    }
    if (status == OpenStatus::missing) {
        out.add(FindingId::file_missing, kf.name(), "file", {});
        return true;
    }
    if (status != OpenStatus::opened) {
        out.add(FindingId::file_unreadable, kf.name(), "file",
                {reason(f.directory(), kf.name(), error)});
        return true;
    }
    KeyFileHead head;
    if (!read_key_head(kf, head, failure)) return false;
    std::uint32_t nodes = 0;
    if (!check_key_header(kf, head, decl, nodes, out)) return true;
    const KeyFileHeader& h = head.header;

    Bitmap seen(scan.slots + 1ull);
    std::uint64_t digest = 0;
    const auto content = [&](std::uint32_t node, std::size_t i, std::uint32_t record,
                             std::span<const std::uint8_t> value) {
        if (!scan.scanned) return;
        if (record == 0 || record > scan.slots) {
            out.add(FindingId::entry_record, kf.name(), node_at(node), {num(i), num(record)});
        } else if (seen.test_and_set(record)) {
            out.add(FindingId::entry_twice, kf.name(), record_at(record), {});
        } else if (!scan.live.test(record)) {
            out.add(FindingId::entry_deleted, kf.name(), record_at(record), {});
        } else {
            digest += entry_hash(record, value);
        }
    };
    TreeWalk walk(kf, h, decl.length, nodes, &out);
    if (!walk.run(content, failure)) return false;
    // Without its root the tree is not there at all: what is missing from
    // it says nothing more.
    if (!walk.rooted()) return true;
    walk.tell_unreached();
    if (walk.leaf_entries() != h.entry_count)
        out.add(FindingId::key_entry_count, kf.name(), "entry count",
                {num(h.entry_count), num(walk.leaf_entries())});
    if (walk.last_leaf() != h.last_leaf)
        out.add(FindingId::key_last_leaf, kf.name(), "last leaf",
                {num(h.last_leaf), walk.last_leaf() ? node_at(walk.last_leaf()) : "none"});
    if (!scan.scanned) return true;
    for (std::uint32_t r = 1; r <= scan.slots; ++r)
        if (scan.live.test(r) && !seen.test(r))
            out.add(FindingId::entry_missing, kf.name(), record_at(r), {});
    if (digest == scan.digests[static_cast<std::size_t>(n) - 1]) return true;
    return find_wrong_values(f, n, kf, h, nodes, scan, out, failure);
}

}  // namespace kavlist::checking
