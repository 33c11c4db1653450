// kavlist check of a data file and its memo file: the header against the
// declaration, the size, the deleted records and their chain, held bits,
// and every live record's memo chain; one pass over the records, with a
// second over the memo chains only where a block was found in two.
#include <algorithm>
#include <cstring>
#include <map>

#include "kavlist/check_internal.h"

namespace kavlist::checking {

namespace {

using datafile::DataFileHeader;
using datafile::MemoBlock;
using datafile::MemoFileHeader;

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// The links of the deleted records, by record number.
class DeletedLinks {
  public:
    void add(std::uint32_t record, std::uint32_t link) {
        records_.push_back(record);
        links_.push_back(link);
    }
    std::size_t size() const { return records_.size(); }
    // The link of deleted record n; false when n is not one.
    bool link(std::uint32_t n, std::uint32_t& link) const {
        const auto at = std::lower_bound(records_.begin(), records_.end(), n);
        if (at == records_.end() || *at != n) return false;
        link = links_[static_cast<std::size_t>(at - records_.begin())];
        return true;
    }

  private:
    std::vector<std::uint32_t> records_, links_;  // records_ ascending: the scan adds them in order
};

// The header, the size and the data offset; false when the records cannot
// be read with the declared layout.
bool check_header(ListFile& f, Findings& out) {
    const std::string& file = f.data_name();
    const auto faults = f.header_faults();
    for (const Fault& fault : faults)
        out.add_text(FindingId::header_fault, file, fault.where, fault.what);
    const DataFileHeader& h = f.header();
    if (f.header_bytes().size() < DataFileHeader::size ||
        h.signature != DataFileHeader::signature_value ||
        h.record_length != f.declaration().record_length)
        return false;
    const std::uint64_t area = DataFileHeader::size + f.declaration().descriptor_area_length();
    if (h.data_offset < area)
        out.add(FindingId::data_offset_inside, file, "data offset",
                {num(h.data_offset), num(area)});
    const std::uint64_t expected =
        h.data_offset + static_cast<std::uint64_t>(h.record_count) * h.record_length;
    if (f.size() > expected) {
        out.add(FindingId::extra_bytes, file, "file size", {num(f.size() - expected)});
    } else if (f.size() < expected) {
        out.add(FindingId::missing_bytes, file, "file size",
                {num(expected - f.size()), num(f.whole_slots() + 1ull), num(h.record_count)});
    }
    return true;
}

// The chain of free records from the header's head: only deleted records,
// no cycle, to 0; then the deleted records it did not reach.
void check_free_chain(ListFile& f, const DeletedLinks& deleted, std::uint32_t slots,
                      Findings& out) {
    const std::string& file = f.data_name();
    if ((f.header().attributes & datafile::attr::reuse_deleted) == 0) return;
    Bitmap on_chain(slots + 1ull);
    std::string where = "first free record";
    std::size_t chained = 0;
    for (std::uint32_t n = f.header().first_free; n != 0;) {
        std::uint32_t link = 0;
        if (n > slots) {
            out.add(FindingId::free_past_end, file, where, {num(n)});
            break;
        }
        if (!deleted.link(n, link)) {
            out.add(FindingId::free_live, file, where, {num(n)});
            break;
        }
        if (on_chain.test_and_set(n)) {
            out.add(FindingId::free_cycle, file, where, {num(n)});
            break;
        }
        ++chained;
        where = record_at(n);
        n = link;
    }
    if (chained < deleted.size())
        out.add(FindingId::free_unchained, file, "free chain",
                {num(deleted.size() - chained), num(deleted.size())});
}

// The memo file's own header and size; false when it is not one to read.
bool check_memo_file(ListFile& f, Findings& out) {
    const std::string file = f.memo_name();
    if (f.memo_status() == OpenStatus::missing) {
        out.add(FindingId::file_missing, file, "file", {});
        return false;
    }
    if (f.memo_status() != OpenStatus::opened) {
        out.add(FindingId::file_unreadable, file, "file",
                {reason(f.directory(), file, f.memo_error())});
        return false;
    }
    if (f.memo_size() < MemoFileHeader::size) {
        out.add(
            FindingId::memo_signature, file, "header",
            {"cut short: " + num(f.memo_size()) + " of " + num(MemoFileHeader::size) + " bytes"});
        return false;
    }
    if (f.memo_signature() != MemoFileHeader::signature_value) {
        out.add(FindingId::memo_signature, file, "signature",
                {num(f.memo_signature()) + ", not a memo file's (" +
                 num(MemoFileHeader::signature_value) + ")"});
        return false;
    }
    const std::uint64_t rest = (f.memo_size() - MemoFileHeader::size) % MemoBlock::size;
    if (rest) out.add(FindingId::memo_partial, file, "file size", {num(rest)});
    return true;
}

// Tells what is wrong with one record's chain and marks its blocks as
// used; a block some earlier chain used is kept in `shared` with the
// record that met it again.
void check_chain(ListFile& f, const MemoChain& chain, std::uint32_t record, Bitmap& used,
                 std::map<std::uint32_t, std::uint32_t>& shared, Findings& out) {
    const std::string file = f.memo_name();
    using P = MemoChain::Problem;
    switch (chain.problem) {
        case P::outside:
            out.add(FindingId::memo_outside, file, record_at(record),
                    {num(chain.bad_block), num(f.memo_blocks())});
            break;
        case P::cycle:
            out.add(FindingId::memo_cycle, file, record_at(record), {num(chain.bad_block)});
            break;
        case P::too_long:
            out.add(FindingId::memo_too_long, file, record_at(record), {num(chain.bad_block)});
            break;
        default:
            break;
    }
    for (std::size_t i = 0; i < chain.blocks.size(); ++i) {
        const std::uint32_t b = chain.blocks[i];
        // A cycle meets its own blocks again; that is told above.
        if (std::find(chain.blocks.begin(), chain.blocks.begin() + static_cast<std::ptrdiff_t>(i),
                      b) != chain.blocks.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        if (!used.test_and_set(b)) continue;
        if (shared.size() < finding_cap) {
            shared.emplace(b, record);
        } else {
            out.count_more(FindingId::memo_shared, file);  // beyond the cap: counted only
        }
    }
}

}  // namespace

std::uint64_t entry_hash(std::uint32_t record, std::span<const std::uint8_t> value) {
    std::uint64_t h = mix(record + 0x9e3779b97f4a7c15ULL);
    std::size_t i = 0;
    for (; i + 8 <= value.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, value.data() + i, 8);
        h = mix(h ^ w);
    }
    std::uint64_t w = value.size() - i;
    for (; i < value.size(); ++i) w = (w << 8) | value[i];
    return mix(h ^ w ^ (value.size() << 56));
}

bool check_data_file(ListFile& f, Findings& out, CheckReport* counts, DataScan& scan,
                     std::string& failure) {
    const std::string& file = f.data_name();
    const auto& decl = f.declaration();
    if (!check_header(f, out)) return true;
    const bool memo = decl.has_memo() && check_memo_file(f, out);

    scan.slots = f.whole_slots();
    scan.live = Bitmap(scan.slots + 1ull);
    scan.digests.assign(decl.keys.size(), 0);
    DeletedLinks deleted;
    Bitmap used(memo ? f.memo_blocks() + 1ull : 0);
    std::map<std::uint32_t, std::uint32_t> shared;  // block -> the record that met it again
    MemoChain chain;
    std::vector<std::uint8_t> value;
    const bool read = f.scan(
        [&](const Slot& s) {
            if (s.header.status & datafile::RecordHeader::status_held)
                out.add(FindingId::record_held, file, record_at(s.number), {});
            if (s.header.deleted()) {
                deleted.add(s.number, s.header.link);
                return true;
            }
            scan.live.set(s.number);
            for (std::size_t k = 0; k < decl.keys.size(); ++k) {
                const int n = static_cast<int>(k + 1);
                value.resize(f.key_length(n));
                f.key_value(n, s.data, value);
                scan.digests[k] += entry_hash(s.number, value);
            }
            if (memo && s.header.link != 0) {
                f.read_memo(s.header.link, chain);
                if (chain.problem == MemoChain::Problem::unreadable) {
                    failure = chain.error;
                    return false;
                }
                check_chain(f, chain, s.number, used, shared, out);
            }
            return true;
        },
        failure);
    if (!read) return false;
    scan.scanned = true;

    if (deleted.size() != f.header().deleted_count)
        out.add(FindingId::deleted_count, file, "deleted count",
                {num(f.header().deleted_count), num(deleted.size())});
    check_free_chain(f, deleted, scan.slots, out);

    // Who met each shared block first: the chains once more, in the same order.
    if (!shared.empty()) {
        std::map<std::uint32_t, std::uint32_t> first;
        const bool again = f.scan(
            [&](const Slot& s) {
                if (s.header.deleted() || s.header.link == 0) return true;
                f.read_memo(s.header.link, chain);
                for (const std::uint32_t b : chain.blocks)
                    if (shared.count(b) && !first.count(b)) first.emplace(b, s.number);
                return first.size() < shared.size();
            },
            failure);
        if (!again && first.size() < shared.size()) return false;
        for (const auto& [b, later] : shared)
            out.add(FindingId::memo_shared, f.memo_name(), "memo block " + num(b),
                    {num(first[b]), num(later)});
    }
    if (counts) {
        counts->records = f.header().record_count;
        counts->deleted = deleted.size();
        const std::uint32_t blocks = memo ? f.memo_blocks() : 0;
        counts->memo_blocks = blocks;
        std::uint64_t unused = 0;
        for (std::uint32_t b = 1; b <= blocks; ++b) unused += !used.test(b);
        counts->unused_memo_blocks = unused;
    }
    return true;
}

}  // namespace kavlist::checking
