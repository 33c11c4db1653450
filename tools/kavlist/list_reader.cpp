// Reading a list's files: the opening with its sharing code, the header and
// its faults, the scan of record slots, memo chains and key values.
#include "kavlist/list_reader.h"

#include <algorithm>
#include <cstring>

#include "datafile/path.h"
#include "platform/host_files.h"
#include "platform/settings.h"

namespace kavlist {

namespace {

using datafile::DataFileHeader;
using datafile::FieldDescription;
using datafile::KeyComponent;
using datafile::KeyDescription;
using datafile::MemoBlock;
using datafile::MemoFileHeader;
namespace attr = datafile::attr;

// About how much scan() reads at a time; a record longer than this is still read whole.
constexpr std::size_t scan_block = 1u << 20;
constexpr std::size_t memo_window = 1u << 20;
// The least that BlockReader fetches when a read jumps about, unless its whole block is smaller; a
// full block there would mostly be thrown away.
constexpr std::size_t scattered_read = 4096;

// read_deny_write lets other programs go on reading but keeps them from writing. The other choice
// opens for writing too and shuts everyone else out.
std::uint8_t open_mode(Sharing s) {
    return s == Sharing::read_deny_write
               ? static_cast<std::uint8_t>(platform::access_read | platform::share_deny_write)
               : static_cast<std::uint8_t>(platform::access_read_write | platform::share_deny_all);
}

// Why a call on the file at `host` failed, in words.
std::string dos_failure(const platform::DosFiles& dos, const std::string& host) {
    // Goes from the most telling source to the least: the host's own error, then the lock problem,
    // then the bare DOS error number.
    if (dos.host_error() != 0) return platform::host_error_text(dos.host_error());
    if (!dos.lock_problem().empty()) return dos.lock_problem();
    if (dos.last_error() == platform::dos_error::access_denied) {
        platform::HostFileInfo info;
        // A directory also shows up as access denied, so the host is asked what the name is before
        // the message is chosen.
        const bool directory = platform::HostFiles().inspect(host, info) == 0 &&
                               info.kind == platform::HostFileKind::directory;
        return directory ? "a directory, not a file" : "access denied";
    }
    return "DOS error " + std::to_string(dos.last_error());
}

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

// Text from a damaged file, safe to print and to put in JSON: bytes outside
// printable ASCII shown as \xNN.
std::string printable(std::string_view stored) {
    std::string out;
    for (const char c : stored) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, so that one in the output can only begin an escape: byte
        // E9 shows as \xE9 and a stored backslash as \x5C. The cast to unsigned char makes bytes
        // above 7F compare and shift correctly.
        if (b >= 0x20 && b < 0x7F && c != '\\') {
            out += c;
        } else {
            constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

}  // namespace

// ---- ListDirectory ------------------------------------------------------------

ListDirectory::ListDirectory(const std::string& dir,
                             std::shared_ptr<const platform::SysCalls> calls)
    : dir_(dir) {
    // The environment's settings are kept except for the working directory, which is the list's.
    // If no current drive comes out of that combination (0), the defaults for the directory
    // replace the settings altogether.
    platform::Settings s = platform::Settings::from_process_environment();
    s.working_directory = platform::Settings::defaults(dir).working_directory;
    if (s.current_drive() == 0) s = platform::Settings::defaults(dir);
    dos_ = calls ? std::make_unique<platform::DosFiles>(std::move(s), std::move(calls))
                 : std::make_unique<platform::DosFiles>(std::move(s));
    // Reads the options through dos_, so it has to follow its construction. ListFile passes these
    // options on to its key builders.
    runtime::load_options(*dos_, options_);
}

// An empty answer falls back to the name joined to the directory, so that messages can show a path
// for a file that is missing.
std::string ListDirectory::host_name(std::string_view name) const {
    const std::string found = dos_->host_path(name);
    return found.empty() ? platform::join_path(dir_, std::string(name)) : found;
}

// ---- OpenedFile ---------------------------------------------------------------

OpenedFile::~OpenedFile() {
    close();
}

void OpenedFile::close() {
    // dos_ doubles as the mark that a file is open. Clearing it makes a second close() do nothing,
    // so the destructor can call it in any state.
    if (dos_) dos_->close(handle_);
    dos_ = nullptr;
}

OpenStatus OpenedFile::open(ListDirectory& dir, std::string_view name, Sharing sharing,
                            std::string& error) {
    // Lets one object be used for several files in turn; whatever was open is closed first.
    close();
    name_ = std::string(name);
    dir_ = &dir;
    auto& dos = dir.dos();
    platform::Handle h = 0;
    if (dos.open(name, open_mode(sharing), h) != 0) {
        const std::uint16_t e = dos.last_error();
        // Missing and in use have statuses of their own because callers act on them differently:
        // ListFile::open() goes on without a missing memo file but gives up on one in use.
        if (e == platform::dos_error::file_not_found) {
            error = dir.host_name(name) + ": not found";
            return OpenStatus::missing;
        }
        // A sharing conflict arrives as access denied, and only the extended error tells the two
        // apart. Tested later, it would be reported as plain "access denied".
        if (e == platform::dos_error::access_denied &&
            dos.extended_error() == platform::dos_error::sharing_violation) {
            error = std::string(in_use_text);
            return OpenStatus::in_use;
        }
        const std::string host = dir.host_name(name);
        error = host + ": " +
                (e == platform::dos_error::path_not_found ? "the directory is not there"
                                                          : dos_failure(dos, host));
        return OpenStatus::failed;
    }
    // Set only once the open has succeeded, so the failures above leave the object closed. The
    // size is taken once, here, and read() measures against it.
    dos_ = &dos;
    handle_ = h;
    if (dos.file_size(h, size_) != 0) {
        error = dir.host_name(name) + ": " + dos_failure(dos, dir.host_name(name));
        close();
        return OpenStatus::failed;
    }
    return OpenStatus::opened;
}

bool OpenedFile::read(std::uint64_t at, std::span<std::uint8_t> out, std::size_t& got,
                      std::string& error) {
    got = 0;
    // Starting at or past the end of an open file is a success with nothing read. On a closed file
    // the call fails.
    if (!dos_ || at >= size_) return dos_ != nullptr;
    std::uint64_t pos = 0;
    if (dos_->seek(handle_, static_cast<std::int64_t>(at), platform::SeekFrom::start, pos) != 0) {
        error = dir_->host_name(name_) + ": " + dos_failure(*dos_, dir_->host_name(name_));
        return false;
    }
    // One call may deliver fewer bytes than asked for, so reading goes on until the span is full
    // or a call gives 0. A true result with `got` short therefore means the end of the file was
    // reached.
    while (got < out.size()) {
        std::size_t n = 0;
        if (dos_->read(handle_, out.subspan(got), n) != 0) {
            error = dir_->host_name(name_) + ": " + dos_failure(*dos_, dir_->host_name(name_));
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    return true;
}

// ---- BlockReader --------------------------------------------------------------

BlockReader::BlockReader(OpenedFile& file, std::size_t block_size)
    : file_(file),
      block_size_(static_cast<std::size_t>(std::min<std::uint64_t>(block_size, file.size()))) {}

bool BlockReader::read(std::uint64_t at, std::span<std::uint8_t> out, std::size_t& got,
                       std::string& error) {
    got = 0;
    // A request larger than the block goes straight to the file and leaves the block as it is. As
    // the block is no larger than the file, this also takes in files smaller than the request.
    if (out.size() > block_size_) return file_.read(at, out, got, error);
    // The whole request must lie in the block. With 1000 valid bytes from 5000, a request for 100
    // at 5950 does not (950 + 100 is over 1000), and the block is refilled from 5950.
    const bool inside = block_ && at >= start_ && at - start_ + out.size() <= valid_;
    if (!inside) {
        // A read that moves forward by no more than a block past the valid bytes counts as
        // sequential and fetches a full block. With 1 MiB valid from 0 and a block of 1 MiB, a
        // read at 1.5 MiB is sequential; one at 3 MiB, or one going backwards, fetches only a
        // small piece.
        const bool onward = !block_ || (at >= start_ && at - start_ <= valid_ + block_size_);
        const std::size_t size =
            onward ? block_size_ : std::min(block_size_, std::max(out.size(), scattered_read));
        if (!block_) block_ = std::make_unique_for_overwrite<std::uint8_t[]>(block_size_);
        start_ = at;
        valid_ = 0;
        if (!file_.read(at, std::span(block_.get(), size), valid_, error)) return false;
    }
    const std::size_t from = static_cast<std::size_t>(at - start_);
    // Near the end of the file the block may hold less than was asked for, and `got` says how
    // much. The inner min keeps the subtraction from going below 0.
    got = std::min(out.size(), valid_ - std::min(valid_, from));
    if (got) std::memcpy(out.data(), block_.get() + from, got);
    return true;
}

// ---- ListFile -----------------------------------------------------------------

ListFile::ListFile(ListDirectory& dir, const datafile::DataFileDeclaration& decl)
    : dir_(dir), decl_(decl) {
    // One builder per declared key, in the same order: key n uses builders_[n - 1].
    for (const auto& k : decl_.keys) builders_.emplace_back(k, dir_.options());
}

ListFile::~ListFile() = default;

std::string ListFile::memo_name() const {
    return datafile::with_extension(decl_.file_name, ".MEM");
}

std::string ListFile::key_name(int n) const {
    // Keys are numbered from 1. A number outside the declared keys still gets a name, made as for
    // a key that is not an index.
    const bool index = n >= 1 && static_cast<std::size_t>(n) <= decl_.keys.size() &&
                       decl_.keys[static_cast<std::size_t>(n) - 1].is_index;
    return datafile::with_extension(decl_.file_name, datafile::key_extension(n, index));
}

// Succeeds as soon as the data file can be read, even if its header is damaged: judging that is
// left to header_faults(). Memo trouble is kept in memo_status_ and memo_error_, and only a memo
// file in use makes the call fail.
OpenStatus ListFile::open(Sharing sharing, std::string& error) {
    const OpenStatus s = data_.open(dir_, data_name(), sharing, error);
    if (s != OpenStatus::opened) return s;
    // The declaration decides whether there is a cipher, not the header, because the header itself
    // may be enciphered and cannot be read before the key is known.
    key_ = (decl_.attributes & (attr::owner_protected | attr::enciphered))
               ? datafile::owner_key(decl_.owner)
               : 0;
    header_bytes_.assign(DataFileHeader::size, 0);
    std::size_t got = 0;
    if (!data_.read(0, header_bytes_, got, error)) return OpenStatus::failed;
    // A short header is not an error here. The bytes shrink to what was read, which
    // header_faults() reports, and header_ stays zeroed, so the counts used below are 0.
    header_bytes_.resize(got);
    header_ = {};
    const bool owner = (decl_.attributes & attr::owner_protected) != 0;
    if (got == DataFileHeader::size) {
        std::span<std::uint8_t, DataFileHeader::size> b(header_bytes_.data(), DataFileHeader::size);
        // Deciphers header_bytes_ in place, so header_faults() later takes its checksum over the
        // plain bytes.
        if (owner) datafile::cipher_header(b, key_);
        header_ = datafile::decode_data_file_header(b);
    }
    // The descriptor area as the header counts it: fields, then the
    // declared keys' heads with their components.
    descriptors_.assign(decl_.descriptor_area_length() +
                            static_cast<std::size_t>(header_.field_count) * FieldDescription::size,
                        0);
    if (!data_.read(DataFileHeader::size, descriptors_, got, error)) return OpenStatus::failed;
    descriptors_.resize(got);
    if (owner) {
        // The key heads follow as many fields as the file's header counts, which may differ from
        // the declaration. Each head is deciphered before it is decoded, because its component
        // count tells where the next one starts; the components themselves are stepped over
        // untouched.
        std::size_t at = static_cast<std::size_t>(header_.field_count) * FieldDescription::size;
        for (std::size_t i = 0; i < decl_.keys.size() && at + KeyDescription::size <= got; ++i) {
            datafile::cipher(std::span(descriptors_).subspan(at, 18), key_);
            const KeyDescription k = datafile::decode_key_description_head(
                std::span(descriptors_).subspan(at).first<KeyDescription::size>());
            at += KeyDescription::size + k.components.size() * KeyComponent::size;
        }
    }
    memo_status_ = OpenStatus::missing;
    memo_signature_ = 0;
    if (decl_.has_memo()) {
        memo_status_ = memo_.open(dir_, memo_name(), sharing, memo_error_);
        if (memo_status_ == OpenStatus::in_use) {
            error = memo_error_;
            return OpenStatus::in_use;
        }
        if (memo_status_ == OpenStatus::opened) {
            memo_reader_ = std::make_unique<BlockReader>(memo_, memo_window);
            std::array<std::uint8_t, MemoFileHeader::size> b{};
            // A failed read marks the memo file as failed. A file too short for its header stays
            // opened, with a signature of 0.
            if (!memo_.read(0, b, got, memo_error_)) {
                memo_status_ = OpenStatus::failed;
            } else if (got == b.size()) {
                memo_signature_ = datafile::decode_memo_file_header(b).signature;
            }
        }
    }
    return OpenStatus::opened;
}

// Lists what differs from the declaration, and returns early where the later checks would rest on
// bytes that are not there or mean nothing. Faults passed with false are reported but do not make
// refused() true.
std::vector<Fault> ListFile::header_faults() const {
    std::vector<Fault> out;
    const auto fault = [&out](std::string where, std::string what, bool refuses = true) {
        out.push_back({std::move(where), std::move(what), refuses});
    };
    if (header_bytes_.size() < DataFileHeader::size) {
        fault("header", "cut short: " + number(header_bytes_.size()) + " of " +
                            number(DataFileHeader::size) + " bytes");
        return out;
    }
    const DataFileHeader& h = header_;
    if (h.signature != DataFileHeader::signature_value) {
        fault("signature", number(h.signature) + ", not a data file's (" +
                               number(DataFileHeader::signature_value) + ")");
        return out;
    }
    const auto bit_text = [](std::uint16_t bits, std::uint16_t bit) {
        return std::string((bits & bit) ? "set" : "clear");
    };
    struct Bit {
        std::uint16_t bit;
        const char* name;
    };
    // The exclusive or below leaves a bit set where header and declaration disagree. Only these
    // four are compared; the refused and lock bits are looked at by themselves further down.
    constexpr Bit compared[] = {{attr::owner_protected, "owner-protected"},
                                {attr::enciphered, "enciphered"},
                                {attr::memo, "memo file"},
                                {attr::reuse_deleted, "deleted records chained"}};
    for (const Bit& b : compared)
        if ((h.attributes ^ decl_.attributes) & b.bit)
            fault("attributes", std::string(b.name) + " bit " + bit_text(h.attributes, b.bit) +
                                    ", declared " + bit_text(decl_.attributes, b.bit));
    if (decl_.attributes & attr::owner_protected) {
        std::array<std::uint8_t, DataFileHeader::size> plain{};
        // The copy fits because a header of any other length has already returned above.
        std::copy(header_bytes_.begin(), header_bytes_.end(), plain.begin());
        const std::uint16_t sum = datafile::header_checksum(plain);
        if (sum != h.checksum)
            fault("checksum", number(h.checksum) + ", the header sums to " + number(sum));
    }
    if (h.attributes & attr::refused) fault("attributes", "refused bit set");
    if (h.record_length != decl_.record_length)
        fault("record length",
              number(h.record_length) + ", declared " + number(decl_.record_length));
    if (h.key_count != decl_.keys.size())
        fault("key count", number(h.key_count) + ", declared " + number(decl_.keys.size()));
    if (decl_.has_memo() && h.memo_length != decl_.memo_length)
        fault("memo length", number(h.memo_length) + ", declared " + number(decl_.memo_length));
    if (h.attributes & attr::locked)
        fault("attributes", "lock bit left set by a program that stopped", false);
    if (h.busy_mark != 0) fault("busy mark", number(h.busy_mark) + ", not 0", false);

    const std::size_t fields = static_cast<std::size_t>(h.field_count) * FieldDescription::size;
    // The length needed comes from the header's own field count, so a damaged count that is too
    // large ends here and the decoding below stays inside the bytes read.
    if (descriptors_.size() < fields) {
        fault("field descriptions", "cut short by the end of the file");
        return out;
    }
    if (h.field_count != decl_.fields.size())
        fault("field count", number(h.field_count) + ", declared " + number(decl_.fields.size()),
              false);
    // Fields are compared by position, as far as both sides have them; a difference in number has
    // already been reported above. The stored name loses its padding before it is compared.
    for (std::size_t i = 0; i < decl_.fields.size() && i < h.field_count; ++i) {
        const FieldDescription f =
            datafile::decode_field_description(std::span(descriptors_)
                                                   .subspan(i * FieldDescription::size)
                                                   .first<FieldDescription::size>());
        const FieldDescription& d = decl_.fields[i];
        std::string name = f.name;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (f.type != d.type || name != d.name || f.offset != d.offset || f.length != d.length)
            fault("field " + number(i + 1),
                  "'" + printable(name) + "' type " + number(f.type) + " at " + number(f.offset) +
                      " length " + number(f.length) + ", declared '" + d.name + "' type " +
                      number(d.type) + " at " + number(d.offset) + " length " + number(d.length),
                  false);
    }
    std::size_t at = fields;
    for (std::size_t i = 0; i < decl_.keys.size(); ++i) {
        const std::string where = "key description " + number(i + 1);
        if (at + KeyDescription::size > descriptors_.size()) {
            fault(where, "cut short by the end of the file");
            return out;
        }
        const KeyDescription k = datafile::decode_key_description_head(
            std::span(descriptors_).subspan(at).first<KeyDescription::size>());
        // The component count comes from the file, so `at` is moved first and then checked against
        // the end. If it went too far, the start of the next head is unknown and the check stops.
        at += KeyDescription::size + k.components.size() * KeyComponent::size;
        if (at > descriptors_.size()) {
            fault(where, "components cut short by the end of the file");
            return out;
        }
        const KeyDescription& d = decl_.keys[i];
        // Length and flags are not compared for an index. The skip comes after `at` has moved, so
        // the next description is still found.
        if (d.is_index) continue;
        if (k.length != d.length)
            fault(where, "key length " + number(k.length) + ", declared " + number(d.length));
        if ((k.flags ^ d.flags) & datafile::key_flag::compared)
            fault(where, "key flags " + number(k.flags) + ", declared " + number(d.flags));
    }
    return out;
}

bool ListFile::refused(const std::vector<Fault>& faults) {
    return std::any_of(faults.begin(), faults.end(), [](const Fault& f) { return f.refuses; });
}

std::uint32_t ListFile::whole_slots() const {
    // These tests prevent a division by 0 and a subtraction that wraps. With data from 500,
    // records of 100 and a size of 1250, 7 whole slots fit; a header count of 10 gives 7, a count
    // of 5 gives 5.
    if (header_.record_length == 0 || size() <= header_.data_offset) return 0;
    const std::uint64_t fit = (size() - header_.data_offset) / header_.record_length;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(fit, header_.record_count));
}

// Visits the slots in ascending order from 1. If `visit` returns false the scan ends with false
// and leaves `error` as it is, so a caller can tell a stop of its own from a failed read only by
// what it recorded itself.
bool ListFile::scan(const std::function<bool(const Slot&)>& visit, std::string& error) {
    const std::size_t length = header_.record_length;
    if (length < datafile::RecordHeader::size) return true;
    const std::uint32_t slots = whole_slots();
    // Whole slots only, just over 1 MiB in all: records of 100 bytes give 10486 a block. The cap
    // at the number of slots keeps the buffer small for a small file.
    const std::size_t per_block =
        std::min<std::size_t>(std::max<std::size_t>(1, scan_block / length + 1), slots);
    if (per_block == 0) return true;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(per_block * length);
    const bool enciphered = (decl_.attributes & attr::enciphered) != 0;
    // The test against 0 catches the wrap after slot 4294967295, where adding `n` brings `first`
    // back to 0 and the loop would otherwise start over.
    for (std::uint32_t first = 1; first <= slots && first != 0;) {
        const std::size_t n = std::min<std::size_t>(per_block, slots - first + 1);
        std::size_t got = 0;
        // Widened to 64 bits before multiplying, so that positions past 4 GiB come out right.
        const std::uint64_t at =
            header_.data_offset + (static_cast<std::uint64_t>(first) - 1) * length;
        if (!data_.read(at, std::span(block.get(), n * length), got, error)) return false;
        // The slots were counted as lying whole within the file, so a short read here cannot be
        // its ordinary end.
        if (got < n * length) {
            error = dir_.host_name(data_name()) + ": the file shrank while it was read";
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::span<std::uint8_t> s(block.get() + i * length, length);
            Slot slot;
            slot.number = first + static_cast<std::uint32_t>(i);
            slot.header = datafile::decode_record_header(s.first<datafile::RecordHeader::size>());
            const auto data = s.subspan(datafile::RecordHeader::size);
            // Only the bytes after the record header are enciphered, and they are deciphered in
            // the block itself. slot.data points into that block, which the next read overwrites,
            // so a visitor must copy what it wants to keep.
            if (enciphered) datafile::cipher(data, key_);
            slot.data = data;
            if (!visit(slot)) return false;
        }
        first += static_cast<std::uint32_t>(n);
    }
    return true;
}

std::uint32_t ListFile::memo_blocks() const {
    // A partial block at the end is not counted. The cap keeps the count within 32 bits.
    if (memo_status_ != OpenStatus::opened || memo_.size() < MemoFileHeader::size) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (memo_.size() - MemoFileHeader::size) / MemoBlock::size, UINT32_MAX));
}

// Follows the links from block `first` and copies their text into a buffer of the declared memo
// length, blank to begin with. Whatever was read before a problem stays in out.text, padded with
// blanks, and out.blocks lists the blocks in the order they were read.
void ListFile::read_memo(std::uint32_t first, MemoChain& out) {
    out.text.assign(decl_.has_memo() ? decl_.memo_length : 0, std::uint8_t{' '});
    out.blocks.clear();
    out.problem = MemoChain::Problem::none;
    out.bad_block = 0;
    // Block number 0 means the record has no memo; that is not a problem, and the text stays
    // blank.
    if (first == 0 || out.text.empty()) return;
    if (memo_status_ != OpenStatus::opened) {
        out.problem = MemoChain::Problem::no_memo;
        return;
    }
    std::array<std::uint8_t, MemoBlock::size> bytes{};
    std::size_t filled = 0;
    for (std::uint32_t b = first;;) {
        std::size_t got = 0;
        if (!memo_reader_->read(MemoBlock::position(b), bytes, got, out.error)) {
            out.problem = MemoChain::Problem::unreadable;
            return;
        }
        if (got < bytes.size()) {
            out.problem = MemoChain::Problem::outside;
            out.bad_block = b;
            return;
        }
        // A cycle is noted once, at the first block met again, and the walk goes on. For 5, 7, 5
        // the bad block is 5. It still ends, because each block adds text until the buffer is
        // full; out.blocks then holds repeated numbers.
        if (out.problem == MemoChain::Problem::none &&
            std::find(out.blocks.begin(), out.blocks.end(), b) != out.blocks.end()) {
            out.problem = MemoChain::Problem::cycle;
            out.bad_block = b;
        }
        out.blocks.push_back(b);
        MemoBlock m = datafile::decode_memo_block(bytes);
        // Deciphering has to come first: the trailing zeros to be blanked are those of the plain
        // text.
        const std::span<std::uint8_t> text(m.text);
        if (decl_.attributes & attr::enciphered) datafile::cipher(text, key_);
        datafile::blank_trailing_zeros(text);
        // The last block may hold more than the buffer has left, and the rest of it is dropped.
        const std::size_t take = std::min(text.size(), out.text.size() - filled);
        std::copy_n(text.begin(), take, out.text.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += take;
        // Tested before the length, so a chain that fills the text exactly and ends there is in
        // order. If a link follows a full buffer, the chain is too long, and the bad block is the
        // one holding that link. A cycle already noted is not overwritten.
        if (m.link == 0) return;
        if (filled == out.text.size()) {
            if (out.problem == MemoChain::Problem::none) {
                out.problem = MemoChain::Problem::too_long;
                out.bad_block = b;
            }
            return;
        }
        b = m.link;
    }
}

// Gives 0 for a number outside the declared keys, which key_value() uses as its range check.
std::size_t ListFile::key_length(int n) const {
    return n >= 1 && static_cast<std::size_t>(n) <= builders_.size()
               ? builders_[static_cast<std::size_t>(n) - 1].length()
               : 0;
}

void ListFile::key_value(int n, std::span<const std::uint8_t> data,
                         std::span<std::uint8_t> out) const {
    // For such a key nothing is built and `out` stays as it was.
    if (key_length(n) == 0) return;
    builders_[static_cast<std::size_t>(n) - 1].build(data, out);
}

// ---- key files ----------------------------------------------------------------

bool read_key_head(OpenedFile& file, KeyFileHead& head, std::string& error) {
    head.bytes.assign(datafile::KeyFileHeader::size, 0);
    std::size_t got = 0;
    if (!file.read(0, head.bytes, got, error)) return false;
    // As with the data file, a file too short for its header is not an error: the bytes shrink to
    // what was read and the decoded header stays zeroed, so a caller should look at the length of
    // head.bytes before relying on head.header.
    head.bytes.resize(got);
    head.header = {};
    if (got == datafile::KeyFileHeader::size)
        head.header = datafile::decode_key_file_header(
            std::span<const std::uint8_t, datafile::KeyFileHeader::size>(head.bytes.data(), got));
    return true;
}

}  // namespace kavlist
