// OPEN, CLOSE, SET, NEXT and GET of data files.
//
// Reading in file order goes through a read-ahead of whole blocks: the file
// is held deny-write while it is open, so nothing can change under the
// reader, and every result (the records returned, error 36 for a slot cut
// short by the end of the file, the halt for a failed read) is what one
// seek and read per record would give. A record is taken from its block
// where it lies, straight into the record buffer; its memo chain is
// followed through the memo file's block by the links alone, and the memo
// text is put together only when somebody reads it.
#include "datafile/datafile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "datafile/path.h"
#include "datafile/rollback.h"
#include "platform/clock.h"

namespace datafile {

namespace E = runtime::error;

// A read-ahead block holds at least this much. Bigger blocks save system
// calls but no longer stay in the core's cache beside the output being
// made: with 1 MiB blocks a whole export took 15 to 20 % more time than
// with 64 KiB ones (a scan that writes nothing gained about as much).
constexpr std::size_t block_floor = std::size_t{64} << 10;
constexpr std::size_t max_key_number = 255;

struct DataFile::Registration {
    struct Data : runtime::RegisteredFile {
        DataFile* file = nullptr;
        void close_at_exit() override;
        std::string dump_flags() const override;
    };
    struct Part : runtime::RegisteredFile {
        DataFile* file = nullptr;
        void close_at_exit() override { file->registration_->data.close_at_exit(); }
    };
    Data data;
    Part part;
    bool data_open = false;        // the handle is held
    bool data_registered = false;  // the path is in the registry under this file
};

class Statements {
  public:
    static std::uint16_t open(runtime::Runtime& rt, DataFile& f, OpenCode code);
    static std::uint16_t open_once(runtime::Runtime& rt, DataFile& f, OpenCode code);
    static std::uint16_t close(runtime::Runtime& rt, DataFile& f);
    static std::uint16_t set(runtime::Runtime& rt, DataFile& f, std::optional<std::uint32_t> start);
    static std::uint16_t next(runtime::Runtime& rt, DataFile& f);
    static std::uint16_t get(runtime::Runtime& rt, DataFile& f, std::int32_t n);
    static std::array<std::uint8_t, KeyNode::size> key_node(runtime::Runtime& rt, DataFile& f,
                                                            int number, std::uint32_t n);
    static void close_files(DataFile& f);

  private:
    static std::uint16_t fail(runtime::Runtime& rt, DataFile& f, OpenCode code, std::uint16_t error,
                              const std::string& path);
    static std::uint16_t read_header(runtime::Runtime& rt, DataFile& f, OpenCode code,
                                     DataFileHeader& h);
    static void read_checked_header(runtime::Runtime& rt, DataFile& f, DataFileHeader& h);
    enum class Cleared { done, read_again, log_busy };
    static std::uint16_t clear_left_over_lock(runtime::Runtime& rt, DataFile& f, DataFileHeader& h,
                                              bool& log_done, Cleared& next);
    static std::uint16_t reopen_data(runtime::Runtime& rt, DataFile& f, std::uint8_t mode);
    static std::uint16_t open_error(runtime::Runtime& rt, const DataFile& f);
    static void write_header(runtime::Runtime& rt, DataFile& f, const DataFileHeader& h);

    // The steps of an opening, in their order.
    struct Opening;
    static std::uint16_t form_data_path(Opening& o);
    static std::uint16_t open_data_file(Opening& o);
    static std::uint16_t register_data_file(Opening& o);
    static std::uint16_t read_and_check_header(Opening& o);
    static void read_field_descriptions(Opening& o);
    static std::uint16_t open_memo(Opening& o);
    static void allocate_work_buffer(Opening& o);
    static void read_key_descriptions(Opening& o);
    static std::uint16_t open_key_files(Opening& o);
    static std::uint16_t open_key_file(Opening& o, std::size_t i);
    static void mark_open(Opening& o);
    static std::uint16_t align_declared_bit(Opening& o);

    static void close_data(DataFile& f);
    static void close_memo(DataFile& f);
    static void close_keys(DataFile& f);

    enum class Slot { live, deleted };
    // How much a read that misses the block brings in: a scan takes the
    // whole block, a read by number the one record.
    enum class Reach { block, record };
    static Slot read_record(runtime::Runtime& rt, DataFile& f, std::uint32_t n, Reach reach);
    struct Bytes {
        const std::uint8_t* data;
        std::size_t size;
    };
    static Bytes view(runtime::Runtime& rt, DataFile::Block& a, platform::Handle h,
                      const std::string& path, std::uint32_t unit, std::uint64_t at, std::size_t n,
                      std::uint64_t bound, bool map);
    static bool map_block(runtime::Runtime& rt, DataFile::Block& a, platform::Handle h,
                          std::uint32_t unit, std::uint64_t at, std::size_t n, std::uint64_t bound);
    static void read_block(runtime::Runtime& rt, DataFile::Block& a, platform::Handle h,
                           const std::string& path, std::uint32_t unit, std::uint64_t at,
                           std::size_t n, std::uint64_t bound);
    static std::uint64_t bound_for(const DataFile& f, std::uint64_t at, Reach reach);
    [[gnu::noinline]] static std::uint16_t next_in_turn(runtime::Runtime& rt, DataFile& f);
    static bool take_record(DataFile& f, std::uint32_t n, const std::uint8_t* slot);
    [[gnu::noinline]] static const std::uint8_t* memo_block(const DataFile& f, std::uint32_t b,
                                                            bool map);
    template <class Visit>
    static void follow_memo_chain(const DataFile& f, Visit&& visit);
    static void check_memo_chain(DataFile& f, std::uint32_t link);
    [[gnu::noinline]] static void check_memo_links(DataFile& f);

  public:
    // For DataFile::refresh_memo.
    static void build_memo(const DataFile& f);
};

namespace {

[[noreturn]] void os_halt(runtime::Runtime& rt, const std::string& path) {
    auto& dos = rt.dos();
    const std::uint16_t code = dos.last_error() ? dos.last_error() : E::disk_full;
    rt.halt(code, path + " :" + std::to_string(dos.extended_error()));
}

// Reads up to out.size() bytes at `at`; a failed read halts.
std::size_t read_at(runtime::Runtime& rt, platform::Handle h, std::uint64_t at,
                    std::span<std::uint8_t> out, const std::string& path) {
    if (at > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    // A file is read to the count; fewer bytes mean its end.
    std::size_t got = 0;
    if (rt.dos().read_at(h, at, out, got) != 0) os_halt(rt, path);
    return got;
}

// A record is copied out of its slot in whole pieces, which a loop of a
// fixed shape does faster than a call for a length the compiler cannot see
// (a record is 200 bytes or so). The record buffer and the read-ahead
// blocks have room for the last piece to run over.
constexpr std::size_t copy_piece = 64;

std::size_t copy_room(std::size_t n) {
    return (n + copy_piece - 1) / copy_piece * copy_piece;
}

// n is never 0: OPEN refuses a declaration without record data.
void copy_record(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
#if defined(__SSE2__)
    std::size_t k = 0;
    do {
        const auto* in = reinterpret_cast<const __m128i*>(from + k);
        auto* out = reinterpret_cast<__m128i*>(to + k);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
        _mm_storeu_si128(out, a);
        _mm_storeu_si128(out + 1, b);
        _mm_storeu_si128(out + 2, c);
        _mm_storeu_si128(out + 3, d);
        k += copy_piece;
    } while (k < n);
#else
    std::memcpy(to, from, n);
#endif
}

// Whole records of at least block_floor bytes, so a scan's block never
// ends inside a record.
std::size_t whole_records(std::size_t record_length) {
    if (record_length == 0) return block_floor;
    return (block_floor + record_length - 1) / record_length * record_length;
}

constexpr std::uint8_t access_bits = 7;

std::uint8_t data_mode(const OpenPolicy& policy) {
    constexpr std::uint8_t mode = platform::access_read_write | platform::share_deny_write;
    return policy.read_only ? static_cast<std::uint8_t>(mode & ~access_bits) : mode;
}

bool locked(const DataFileHeader& h, bool held) {
    return ((h.attributes & attr::locked) != 0 && !held) || h.busy_mark != 0;
}

values::FieldLayout layout_of(const FieldDescription& fd, const DataFileDeclaration& d) {
    values::FieldLayout l;
    l.offset = fd.offset;
    l.length = fd.length;
    switch (fd.type) {
        case field_type::LONG:
            l.type = values::FieldLayout::Type::long_;
            break;
        case field_type::REAL:
            l.type = values::FieldLayout::Type::real;
            break;
        case field_type::BYTE:
            l.type = values::FieldLayout::Type::byte;
            break;
        case field_type::SHORT:
            l.type = values::FieldLayout::Type::short_;
            break;
        case field_type::PICTURE_STRING: {
            l.type = values::FieldLayout::Type::picture_string;
            if (fd.picture >= 1 && fd.picture <= d.pictures.size()) {
                auto p = values::Picture::pattern(d.pictures[fd.picture - 1].text);
                if (p && static_cast<std::size_t>(p->width()) == fd.length)
                    l.picture = std::make_shared<const values::Picture>(*p);
            }
            if (!l.picture) l.type = values::FieldLayout::Type::string;
            break;
        }
        default:
            l.type = values::FieldLayout::Type::string;
            break;
    }
    // A fixed-size type stored in another width is reached as its bytes.
    const std::size_t fixed = l.type == values::FieldLayout::Type::long_    ? 4
                              : l.type == values::FieldLayout::Type::real   ? 8
                              : l.type == values::FieldLayout::Type::byte   ? 1
                              : l.type == values::FieldLayout::Type::short_ ? 2
                                                                            : l.length;
    if (fixed != l.length) l.type = values::FieldLayout::Type::string;
    return l;
}

values::Descriptor descriptor_of(std::span<std::uint8_t> record, const values::FieldLayout& l) {
    auto at = record.subspan(l.offset, l.length);
    switch (l.type) {
        case values::FieldLayout::Type::long_:
            return values::Descriptor::long_var(at);
        case values::FieldLayout::Type::real:
            return values::Descriptor::real_var(at);
        case values::FieldLayout::Type::byte:
            return values::Descriptor::byte_var(at);
        case values::FieldLayout::Type::short_:
            return values::Descriptor::short_var(at);
        case values::FieldLayout::Type::picture_string:
            return values::Descriptor::picture_var(at, l.picture);
        default:
            return values::Descriptor::string_var(at);
    }
}

}  // namespace

// ---- DataFile ---------------------------------------------------------------

DataFile::DataFile(const DataFileDeclaration& declaration)
    : decl_(declaration),
      record_store_(copy_room(declaration.data_length), std::uint8_t{' '}),
      record_(record_store_.data(), declaration.data_length),
      memo_(declaration.has_memo() ? declaration.memo_length : 0, std::uint8_t{' '}),
      registration_(std::make_unique<Registration>()),
      pause_([clock = std::make_shared<platform::TickClock>()] { clock->wait_ticks(18); }) {
    data_ahead_.size = whole_records(decl_.record_length);
    memo_ahead_.size = block_floor;
    registration_->data.file = this;
    registration_->part.file = this;
    std::vector<values::Descriptor> members;
    for (const auto& fd : decl_.fields) {
        if (static_cast<std::size_t>(fd.offset) + fd.length > record_.size() || fd.length == 0)
            continue;
        auto d = descriptor_of(record_, layout_of(fd, decl_));
        members.push_back(d);
        fields_.emplace_back(fd.name, d);
    }
    if (!record_.empty()) group_ = values::Descriptor::group(record_, members);
    if (!memo_.empty()) {
        const std::size_t width = decl_.memo_width ? decl_.memo_width : memo_.size();
        values::FieldLayout line;
        line.type = values::FieldLayout::Type::string;
        line.length = width;
        const std::size_t lines = memo_.size() / width;
        std::vector<values::Descriptor> m;
        if (lines > 0)
            m.push_back(values::Descriptor::dimensioned(std::span(memo_).first(lines * width), line,
                                                        lines));
        memo_group_ = values::Descriptor::group(memo_, m);
    }
    keys_.resize(decl_.keys.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        keys_[i].declared_flags = decl_.keys[i].flags;
        keys_[i].value.assign(decl_.keys[i].length, std::uint8_t{' '});
        keys_[i].work.assign(decl_.keys[i].length + 4u, 0);
    }
}

DataFile::~DataFile() {
    if (rt_) Statements::close_files(*this);
}

std::span<const std::uint8_t> DataFile::key_value(int number) const {
    if (number < 1 || static_cast<std::size_t>(number) > keys_.size()) return {};
    refresh_keys();
    return keys_[static_cast<std::size_t>(number) - 1].value;
}

void DataFile::refresh_keys() const {
    if (!keys_stale_) return;
    keys_stale_ = false;
    for (std::size_t i = 0; i < keys_.size() && i < builders_.size(); ++i)
        if (!decl_.keys[i].is_index) builders_[i].build(record_, keys_[i].value);
}

values::Descriptor DataFile::field(std::string_view name) const {
    for (const auto& [n, d] : fields_)
        if (n == name) return d;
    return values::Descriptor::not_a_value();
}

void DataFile::refresh_memo() const {
    if (!memo_stale_) return;
    memo_stale_ = false;
    Statements::build_memo(*this);
}

void DataFile::set_read_ahead(std::size_t bytes) {
    constexpr std::uint64_t small_page = 4096;
    for (auto* a : {&data_ahead_, &memo_ahead_}) {
        a->reset();
        a->size = std::max<std::size_t>(bytes, 1);
        a->span = (a->size + small_page - 1) / small_page * small_page;
    }
}

void DataFile::Registration::Data::close_at_exit() {
    if (file->rt_) {
        file->open_state_ = 0;
        file->order_ = 0;
        Statements::close_files(*file);
    }
}

std::string DataFile::Registration::Data::dump_flags() const {
    std::string flags = "   ";
    const std::uint8_t state = file->open_state_ & 0x7F;
    flags[0] = file->open_state_ == 0 ? 'C' : state == 1 ? 'O' : state == 4 ? 'S' : ' ';
    if (file->lock_held_) flags[1] = 'L';
    if (file->read_only()) flags[2] = 'R';
    return flags;
}

// ---- closing ----------------------------------------------------------------

namespace {

// Lets go of one file of the declaration: its handle when it is held and
// its registry entry when it has one. The two go separately because a
// handle is held before its path is registered, and after a 51 the entry
// under the path is another declaration's.
void release(runtime::Runtime& rt, platform::Handle h, const std::string& path, bool& open,
             bool& registered) {
    if (open) rt.dos().close(h);
    if (registered) rt.registry().remove(path);
    open = registered = false;
}

// Enters one file of the declaration in the registry: 0, or 51 when the
// path is there already (the same file open through another declaration).
// No room halts at once with 8 and an empty name line.
std::uint16_t register_file(runtime::Runtime& rt, runtime::RegistryEntry entry, bool& registered) {
    const auto added = rt.registry().add(std::move(entry));
    if (added == runtime::OpenFileRegistry::AddResult::full) rt.halt(E::insufficient_memory, "");
    if (added == runtime::OpenFileRegistry::AddResult::already_registered)
        return E::file_already_open;
    registered = true;
    return 0;
}

}  // namespace

void Statements::close_data(DataFile& f) {
    release(*f.rt_, f.handle_, f.path_, f.registration_->data_open,
            f.registration_->data_registered);
    f.data_ahead_.reset();
}

void Statements::close_memo(DataFile& f) {
    release(*f.rt_, f.memo_handle_, f.memo_path_, f.memo_open_, f.memo_registered_);
    f.memo_ahead_.reset();
}

void Statements::close_keys(DataFile& f) {
    for (auto& k : f.keys_) release(*f.rt_, k.handle, k.path, k.open, k.registered);
}

void Statements::close_files(DataFile& f) {
    if (!f.rt_) return;
    // Without its file a memo not yet built cannot be: the buffer goes blank
    // rather than keep an earlier record's text.
    if (f.memo_stale_) {
        f.memo_stale_ = false;
        std::fill(f.memo_.begin(), f.memo_.end(), std::uint8_t{' '});
    }
    close_data(f);
    close_memo(f);
    close_keys(f);
    f.work_.clear();
    f.open_state_ = 0;
    f.order_ = 0;
    f.quick_ = false;
    f.rt_ = nullptr;
}

std::uint16_t Statements::close(runtime::Runtime& rt, DataFile& f) {
    rt.clear_error();
    if (!f.is_open()) {
        rt.set_error(E::file_not_open);
        return E::file_not_open;
    }
    // The buffers keep the last record read, and its memo with it.
    f.refresh_memo();
    // Nothing here holds records or the file lock, so nothing is written back.
    f.open_state_ = 0;
    f.order_ = 0;
    close_files(f);
    return 0;
}

// ---- opening ----------------------------------------------------------------

std::uint16_t Statements::fail(runtime::Runtime& rt, DataFile& f, OpenCode code,
                               std::uint16_t error, const std::string& path) {
    f.failed_path_ = path;
    if (code == OpenCode::statement) {
        rt.set_error(error);
        return error;
    }
    rt.halt(error, !path.empty()              ? path
                   : code == OpenCode::on_set ? "ERROR IN SET"
                                              : "ERROR FROM GET");
}

void Statements::write_header(runtime::Runtime& rt, DataFile& f, const DataFileHeader& h) {
    const auto bytes =
        seal_data_file_header(h, (f.decl_.attributes & attr::owner_protected) != 0, f.key_);
    std::uint64_t pos = 0;
    std::size_t written = 0;
    if (rt.dos().seek(f.handle_, 0, platform::SeekFrom::start, pos) != 0) os_halt(rt, f.path_);
    if (rt.dos().write(f.handle_, bytes, written) != 0 || written != bytes.size())
        os_halt(rt, f.path_);
}

// One header read with the header check: signature, attribute bits 1 and
// 2, checksum; each failure halts.
void Statements::read_checked_header(runtime::Runtime& rt, DataFile& f, DataFileHeader& h) {
    std::array<std::uint8_t, DataFileHeader::size> b{};
    if (read_at(rt, f.handle_, 0, b, f.path_) < b.size()) rt.halt(E::invalid_data_file, f.path_);
    if (const std::uint16_t e = check_data_file_header(b, f.decl_.attributes, f.key_))
        rt.halt(e, f.path_);
    h = decode_data_file_header(b);
}

// The header check with the lock handling: a left-over lock is cleared
// (after a rollback) for the OPEN statement and waited out by the on-demand
// openings. Gives 0, or the error that ends the opening: 65 for a log that
// cannot be rolled back, 32 when the policy gives up waiting.
std::uint16_t Statements::read_header(runtime::Runtime& rt, DataFile& f, OpenCode code,
                                      DataFileHeader& h) {
    bool log_done = false;
    while (true) {
        read_checked_header(rt, f, h);
        if (!locked(h, f.lock_held_)) return 0;
        if (code == OpenCode::statement && !f.policy_.wait_for_lock) {
            Cleared next = Cleared::done;
            if (const std::uint16_t e = clear_left_over_lock(rt, f, h, log_done, next)) return e;
            if (next == Cleared::done) return 0;
            if (next == Cleared::read_again) continue;
        }
        if (f.policy_.keep_waiting && !f.policy_.keep_waiting()) return E::file_already_locked;
        rt.poll_break();
        f.pause_();
    }
}

// Rolls back the log and clears the lock bit and busy mark; `next` says
// what the header read does then. A rolled-back header is read and checked
// again before its lock is cleared (log_done). Gives 0 or the error that
// ends the opening.
std::uint16_t Statements::clear_left_over_lock(runtime::Runtime& rt, DataFile& f, DataFileHeader& h,
                                               bool& log_done, Cleared& next) {
    // A reading opening takes write access for as long as it clears.
    const std::uint8_t reading = f.os_mode_;
    if (f.policy_.read_only) {
        const std::uint8_t writing =
            static_cast<std::uint8_t>(reading | platform::access_read_write);
        if (const std::uint16_t e = reopen_data(rt, f, writing)) return e;
    }
    LogOutcome log = LogOutcome::none;
    if (!log_done)
        log = roll_back_log(rt, f.path_, f.handle_,
                            {h, f.decl_.attributes, f.decl_.record_length, f.key_});
    if (log == LogOutcome::unusable) return E::unable_to_rollback;
    if (log == LogOutcome::none || log == LogOutcome::ignored) {
        // Clearing the busy mark with the lock bit: left set, every later
        // opening would find the file locked again.
        h.attributes &= static_cast<std::uint16_t>(~attr::locked);
        h.busy_mark = 0;
        write_header(rt, f, h);
        if (f.policy_.lock_cleared) f.policy_.lock_cleared(f.path_);
    }
    if (f.policy_.read_only)
        if (const std::uint16_t e = reopen_data(rt, f, reading)) return e;
    log_done = log_done || log == LogOutcome::rolled_back;
    next = log == LogOutcome::busy                                 ? Cleared::log_busy
           : log == LogOutcome::rolled_back || f.policy_.read_only ? Cleared::read_again
                                                                   : Cleared::done;
    return 0;
}

// Closes the data file's handle and opens it again with `mode`, keeping its
// registration; a failure leaves it closed and unregistered.
std::uint16_t Statements::reopen_data(runtime::Runtime& rt, DataFile& f, std::uint8_t mode) {
    close_data(f);
    if (rt.dos().open(f.path_, mode, f.handle_) != 0) return open_error(rt, f);
    f.registration_->data_open = true;
    // The entry was removed a moment ago, so there is room for it.
    return register_file(rt, {f.path_, runtime::FileKind::FILE, f.handle_, &f.registration_->data},
                         f.registration_->data_registered);
}

// The error of an operating-system open of one of the file's files that failed just now.
std::uint16_t Statements::open_error(runtime::Runtime& rt, const DataFile& f) {
    const auto& dos = rt.dos();
    if (f.policy_.read_only && dos.last_error() == platform::dos_error::access_denied &&
        dos.extended_error() == platform::dos_error::sharing_violation)
        return E::sharing_violation_text;
    return dos.last_error();
}

// One opening under way: what its steps share, and its clean-up. Unless
// the opening gets to its end, everything it has taken so far is closed
// and unregistered when it is left, by a returned error or by a halt on
// its way out. A halt's report and dump come before that, so they list the
// files as they were at the moment of the halt.
struct Statements::Opening {
    runtime::Runtime& rt;
    DataFile& f;
    OpenCode code;
    bool fell_back = false;  // only read access was granted
    bool finished = false;

    Opening(runtime::Runtime& r, DataFile& file, OpenCode c) : rt(r), f(file), code(c) {}
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;
    ~Opening() {
        if (!finished) close_files(f);
    }

    // A failure the open code decides about: nothing stays open, then the
    // OPEN statement returns it and an on-demand opening halts with it.
    std::uint16_t fail(std::uint16_t error, const std::string& path) {
        close_files(f);
        return Statements::fail(rt, f, code, error, path);
    }
    // The halts whose rule closes the files opened so far first, so the
    // dump does not list them; every other halt of the opening leaves them
    // registered for the dump, and the guard closes them afterwards.
    [[noreturn]] void halt_closed(std::uint16_t error, const std::string& path) {
        close_files(f);
        rt.halt(error, path);
    }
};

// The path from the declared name. A name that will not do ends the
// opening before anything is taken.
std::uint16_t Statements::form_data_path(Opening& o) {
    DataFile& f = o.f;
    const FormedPath formed = form_path(o.rt, f.decl_.file_name);
    if (formed.error == E::invalid_file_extension) o.rt.halt(formed.error, "ERROR IN OPEN");
    if (formed.error != 0) return o.fail(formed.error, formed.name);
    f.path_ = formed.path;
    f.memo_path_.clear();
    // The same file open through another declaration: its handle holds the
    // file deny-write, so a second opening would fail on sharing before the
    // registry could say why.
    if (o.rt.registry().contains(f.path_)) return o.fail(E::file_already_open, f.path_);
    return 0;
}

// Read and write access, or read access with the same sharing where the
// system grants no more; the cipher key of an owner-protected file with it.
std::uint16_t Statements::open_data_file(Opening& o) {
    DataFile& f = o.f;
    auto& dos = o.rt.dos();
    f.os_mode_ = data_mode(f.policy_);
    if (dos.open(f.path_, f.os_mode_, f.handle_) != 0) {
        const std::uint8_t ro = f.os_mode_ & static_cast<std::uint8_t>(~access_bits);
        if (ro == f.os_mode_ || dos.open(f.path_, ro, f.handle_) != 0)
            return o.fail(open_error(o.rt, f), f.path_);
        f.os_mode_ = ro;
        o.fell_back = true;
    }
    f.registration_->data_open = true;
    f.key_ = (f.decl_.attributes & (attr::owner_protected | attr::enciphered))
                 ? owner_key(f.decl_.owner)
                 : 0;
    return 0;
}

std::uint16_t Statements::register_data_file(Opening& o) {
    DataFile& f = o.f;
    if (const std::uint16_t e = register_file(
            o.rt, {f.path_, runtime::FileKind::FILE, f.handle_, &f.registration_->data},
            f.registration_->data_registered))
        return o.fail(e, f.path_);
    f.data_ahead_.reset();
    f.memo_ahead_.reset();
    return 0;
}

// The header, checked and with the lock handling, compared with the
// declaration and taken into the file's state.
std::uint16_t Statements::read_and_check_header(Opening& o) {
    runtime::Runtime& rt = o.rt;
    DataFile& f = o.f;
    DataFileHeader h;
    if (const std::uint16_t e = read_header(rt, f, o.code, h)) return o.fail(e, f.path_);
    if (h.attributes & attr::refused) return o.fail(E::file_mismatch, f.path_);
    constexpr std::uint16_t compared =
        attr::owner_protected | attr::enciphered | attr::memo | attr::reuse_deleted;
    if (h.record_length != f.decl_.record_length || h.key_count != f.decl_.keys.size() ||
        (h.attributes & compared) != (f.decl_.attributes & compared))
        rt.halt(E::invalid_record_declaration, f.path_);

    f.header_ = h;
    f.order_ = 0;
    f.first_pending_ = f.here_pending_ = f.quick_ = false;
    f.current_ = 0;
    f.last_read_ = 0;
    f.record_header_ = {};
    f.memo_link_ = 0;
    f.memo_stale_ = false;
    if (h.record_length != f.decl_.data_length + 5u)
        o.halt_closed(E::invalid_record_declaration, f.path_);
    return 0;
}

// Only their presence is checked, not what they say.
void Statements::read_field_descriptions(Opening& o) {
    DataFile& f = o.f;
    std::vector<std::uint8_t> fields(static_cast<std::size_t>(f.header_.field_count) *
                                     FieldDescription::size);
    if (read_at(o.rt, f.handle_, DataFileHeader::size, fields, f.path_) < fields.size())
        o.halt_closed(E::invalid_record_declaration, f.path_);
}

std::uint16_t Statements::open_memo(Opening& o) {
    runtime::Runtime& rt = o.rt;
    DataFile& f = o.f;
    auto& dos = rt.dos();
    f.memo_path_ = with_extension(f.path_, ".MEM");
    if (f.decl_.memo_length != f.header_.memo_length)
        o.halt_closed(E::invalid_record_declaration, f.memo_path_);
    if (dos.open(f.memo_path_, f.os_mode_, f.memo_handle_) != 0) {
        const std::uint16_t e = dos.last_error() == platform::dos_error::file_not_found
                                    ? E::memo_file_not_found
                                    : open_error(rt, f);
        return o.fail(e, f.memo_path_);
    }
    f.memo_open_ = true;
    if (const std::uint16_t e = register_file(
            rt, {f.memo_path_, runtime::FileKind::MEMO, f.memo_handle_, &f.registration_->part},
            f.memo_registered_))
        return o.fail(e, f.memo_path_);
    std::array<std::uint8_t, MemoFileHeader::size> b{};
    const std::size_t got = read_at(rt, f.memo_handle_, 0, b, f.memo_path_);
    f.memo_header_ = decode_memo_file_header(b);
    if (got < b.size() || f.memo_header_.signature != MemoFileHeader::signature_value)
        return o.fail(E::invalid_memo_file, f.memo_path_);
    return 0;
}

void Statements::allocate_work_buffer(Opening& o) {
    try {
        o.f.work_.assign(512, 0);
    } catch (const std::bad_alloc&) {
        o.halt_closed(E::insufficient_memory, o.f.path_);
    }
}

// Every key's and index's description in the data file, checked against
// the declaration, with the buffers of its values.
void Statements::read_key_descriptions(Opening& o) {
    runtime::Runtime& rt = o.rt;
    DataFile& f = o.f;
    std::uint64_t at = DataFileHeader::size +
                       static_cast<std::uint64_t>(f.header_.field_count) * FieldDescription::size;
    const bool owner = (f.decl_.attributes & attr::owner_protected) != 0;
    for (std::size_t i = 0; i < f.decl_.keys.size(); ++i) {
        const auto& declared = f.decl_.keys[i];
        auto& k = f.keys_[i];
        k.path = with_extension(
            f.path_,
            key_extension(static_cast<int>(std::min(i + 1, max_key_number)), declared.is_index));
        std::array<std::uint8_t, KeyDescription::size> b{};
        if (read_at(rt, f.handle_, at, b, f.path_) < b.size()) rt.halt(E::invalid_key_file, k.path);
        if (owner) cipher(std::span(b).first(18), f.key_);
        const KeyDescription stored = decode_key_description_head(b);
        at += KeyDescription::size;
        std::vector<std::uint8_t> comps(stored.components.size() * KeyComponent::size);
        if (read_at(rt, f.handle_, at, comps, f.path_) < comps.size())
            rt.halt(E::invalid_key_file, k.path);
        at += comps.size();
        if (!declared.is_index &&
            (stored.length != declared.length ||
             (stored.flags & key_flag::compared) != (declared.flags & key_flag::compared)))
            rt.halt(E::invalid_key_declaration, k.path);
        try {
            k.value.assign(declared.length, std::uint8_t{' '});
            k.work.assign(declared.length + 4u, 0);
        } catch (const std::bad_alloc&) {
            rt.halt(E::insufficient_memory, k.path);
        }
    }
    f.builders_.clear();
    for (const auto& k : f.decl_.keys) f.builders_.emplace_back(k, rt.options());
}

// The files of all keys; an index's file is opened when it is first used.
std::uint16_t Statements::open_key_files(Opening& o) {
    for (std::size_t i = 0; i < o.f.decl_.keys.size(); ++i) {
        if (o.f.decl_.keys[i].is_index) continue;
        if (const std::uint16_t e = open_key_file(o, i)) return e;
    }
    return 0;
}

std::uint16_t Statements::open_key_file(Opening& o, std::size_t i) {
    runtime::Runtime& rt = o.rt;
    DataFile& f = o.f;
    auto& dos = rt.dos();
    const auto& declared = f.decl_.keys[i];
    auto& k = f.keys_[i];
    if (i + 1 > max_key_number) return o.fail(E::too_many_keys, f.path_);
    if (dos.open(k.path, f.os_mode_, k.handle) != 0) {
        const std::uint16_t e = dos.last_error() == platform::dos_error::file_not_found
                                    ? E::key_file_must_be_rebuilt
                                    : open_error(rt, f);
        return o.fail(e, k.path);
    }
    k.open = true;
    std::array<std::uint8_t, KeyFileHeader::size> b{};
    if (read_at(rt, k.handle, 0, b, k.path) < b.size()) return o.fail(E::invalid_key_file, k.path);
    k.header = decode_key_file_header(b);
    if (k.header.entry_size != declared.length + 4u) return o.fail(E::file_mismatch, k.path);
    if ((k.header.flags & key_flag::compared) != (declared.flags & key_flag::compared))
        rt.halt(E::invalid_key_declaration, k.path);
    if (const std::uint16_t e = register_file(
            rt, {k.path, runtime::FileKind::KEY, k.handle, &f.registration_->part}, k.registered))
        return o.fail(e, k.path);
    const std::uint64_t root_at = static_cast<std::uint64_t>(k.header.root) * KeyNode::size;
    if (k.header.root == 0 ||
        read_at(rt, k.handle, root_at, k.root_node, k.path) < k.root_node.size()) {
        // This key file goes before the halt; the others stay for the dump.
        release(rt, k.handle, k.path, k.open, k.registered);
        rt.halt(E::invalid_key_file, k.path);
    }
    return 0;
}

// Read access asked for by the policy is no fallback, so no error 67.
void Statements::mark_open(Opening& o) {
    const bool reading = o.fell_back || o.f.policy_.read_only;
    o.f.open_state_ = static_cast<std::uint8_t>(1 | (reading ? 128 : 0));
    if (o.fell_back) o.rt.set_error(E::opened_read_only);
}

// Brings the file's bit 7 in line with the declaration. Without write
// access the header cannot be written, and nothing depends on it.
std::uint16_t Statements::align_declared_bit(Opening& o) {
    runtime::Runtime& rt = o.rt;
    DataFile& f = o.f;
    if (f.read_only() || ((f.header_.attributes ^ f.decl_.attributes) & attr::declared) == 0)
        return 0;
    DataFileHeader again;
    const std::uint16_t keep = rt.error();
    if (const std::uint16_t e = read_header(rt, f, o.code, again)) return o.fail(e, f.path_);
    DataFileHeader out = f.header_;
    out.attributes = static_cast<std::uint16_t>((again.attributes & ~attr::declared) |
                                                (f.decl_.attributes & attr::declared));
    out.busy_mark = 0;
    write_header(rt, f, out);
    rt.dos().commit(f.handle_);
    f.header_.attributes = out.attributes;
    rt.set_error(keep);
    return 0;
}

// A sharing conflict of a reading opening is tried again for as long as
// its policy keeps waiting, a second at a time.
std::uint16_t Statements::open(runtime::Runtime& rt, DataFile& f, OpenCode code) {
    for (;;) {
        const std::uint16_t e = open_once(rt, f, code);
        if (e != E::sharing_violation_text || !f.policy_.keep_waiting || !f.policy_.keep_waiting())
            return e;
        rt.poll_break();
        f.pause_();
    }
}

std::uint16_t Statements::open_once(runtime::Runtime& rt, DataFile& f, OpenCode code) {
    rt.clear_error();
    f.failed_path_.clear();
    if (f.is_open()) return fail(rt, f, code, E::file_already_open, f.path_);
    if (f.decl_.data_length == 0 || f.decl_.fields.empty())
        rt.halt(E::internal_not_record_group, "ERROR IN OPEN");

    f.rt_ = &rt;
    Opening o(rt, f, code);
    if (const std::uint16_t e = form_data_path(o)) return e;
    if (const std::uint16_t e = open_data_file(o)) return e;
    if (const std::uint16_t e = register_data_file(o)) return e;
    if (const std::uint16_t e = read_and_check_header(o)) return e;
    read_field_descriptions(o);
    if (f.decl_.has_memo())
        if (const std::uint16_t e = open_memo(o)) return e;
    allocate_work_buffer(o);
    read_key_descriptions(o);
    if (const std::uint16_t e = open_key_files(o)) return e;
    mark_open(o);
    if (const std::uint16_t e = align_declared_bit(o)) return e;
    o.finished = true;
    return rt.error();
}

// ---- reading ----------------------------------------------------------------

// Unit `unit` of `n` bytes, at `at`, where it lies in the block; when it is
// not all in it, unless the block already ends the file, the block moves
// to `at`, holding at most `bound` bytes from there (at least `n`). The
// size says how many of the `n` there are.
Statements::Bytes Statements::view(runtime::Runtime& rt, DataFile::Block& a, platform::Handle h,
                                   const std::string& path, std::uint32_t unit, std::uint64_t at,
                                   std::size_t n, std::uint64_t bound, bool map) {
    if (const std::uint8_t* p = a.unit(unit, n)) return {p, n};
    // Bytes from `at` to the end of a block that ends the file are all there are.
    const bool to_the_end = a.data && a.eof && at >= a.start && at - a.start <= a.valid;
    if (!to_the_end && !(map && map_block(rt, a, h, unit, at, n, bound)))
        read_block(rt, a, h, path, unit, at, n, bound);
    const std::size_t from = static_cast<std::size_t>(at - a.start);
    return {a.data + from, std::min(n, a.valid - from)};
}

// A scan's block is a window onto the file where the host can make one.
// Windows start on a multiple of the block's span (2 MiB, where the host
// keeps a file's cached bytes in its largest pieces) and reach a read-ahead
// block past the span, so that the unit crossing into the next span is in
// the window and the one after it starts the next. A unit counts only if
// its record copy, in whole pieces, stays in the mapping; the last ones of
// a file that ends close to a page's end are read.
bool Statements::map_block(runtime::Runtime& rt, DataFile::Block& a, platform::Handle h,
                           std::uint32_t unit, std::uint64_t at, std::size_t n,
                           std::uint64_t bound) {
    if (bound <= n) return false;
    const std::uint64_t base = at / a.span * a.span;
    const std::uint64_t from = at - base;
    const std::uint64_t want = from + std::min<std::uint64_t>(bound, a.span + a.size - from);
    a.count = 0;
    if (want > SIZE_MAX || !rt.dos().map_window(h, base, static_cast<std::size_t>(want), a.window))
        return false;
    // Units in the window's last page are left to the next window, where
    // the check that the file still holds them is a touch of the page after
    // (see FileWindow::held), unless the window ends the file.
    const std::uint64_t usable =
        a.window.ends_file()
            ? std::min<std::uint64_t>(a.window.size(), a.window.readable() - copy_piece)
            : a.window.readable() - a.window.page();
    if (usable <= from || (usable - from) / n == 0) {
        a.window.reset();
        return false;
    }
    a.data = a.window.data() + from;
    a.start = at;
    a.valid = static_cast<std::size_t>(a.window.size() - from);
    a.eof = a.window.ends_file();
    a.first = unit;
    a.count = static_cast<std::uint32_t>((usable - from) / n);
    return true;
}

// The block read from `at`: as much as a refill asks for, within `bound`,
// and at least the unit.
void Statements::read_block(runtime::Runtime& rt, DataFile::Block& a, platform::Handle h,
                            const std::string& path, std::uint32_t unit, std::uint64_t at,
                            std::size_t n, std::uint64_t bound) {
    a.window.reset();
    const std::size_t fill =
        std::max(n, static_cast<std::size_t>(std::min<std::uint64_t>(a.size, bound)));
    if (a.capacity < fill) {
        a.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(fill + copy_piece);
        a.capacity = fill;
    }
    a.data = a.buffer.get();
    a.start = at;
    a.valid = 0;
    a.eof = false;
    a.first = unit;
    a.count = 0;
    a.valid = read_at(rt, h, at, std::span<std::uint8_t>(a.buffer.get(), fill), path);
    a.eof = a.valid < fill;
    a.count = static_cast<std::uint32_t>(a.valid / n);
}

// How far a block moved to the record at `at` may reach: for a scan, to
// the last slot the header counts; for a read by number, the one record.
std::uint64_t Statements::bound_for(const DataFile& f, std::uint64_t at, Reach reach) {
    const std::size_t length = f.header_.record_length;
    if (reach == Reach::record) return length;
    const std::uint64_t end =
        f.header_.data_offset + static_cast<std::uint64_t>(f.header_.record_count) * length;
    return end - at;
}

Statements::Slot Statements::read_record(runtime::Runtime& rt, DataFile& f, std::uint32_t n,
                                         Reach reach) {
    const std::size_t length = f.header_.record_length;
    const std::uint64_t at = f.header_.data_offset + (static_cast<std::uint64_t>(n) - 1) * length;
    const auto take = [&](bool map) {
        Bytes slot{f.data_ahead_.unit(n, length), length};
        if (!slot.data)
            slot = view(rt, f.data_ahead_, f.handle_, f.path_, n, at, length,
                        bound_for(f, at, reach), map);
        if (slot.size >= RecordHeader::size)
            f.record_header_ = decode_record_header(
                std::span<const std::uint8_t, RecordHeader::size>(slot.data, RecordHeader::size));
        if (slot.size >= length && !f.record_header_.deleted())
            std::memcpy(f.record_.data(), slot.data + RecordHeader::size, f.record_.size());
        return slot;
    };
    Bytes slot = take(true);
    if (slot.size > 0 && !f.data_ahead_.held(slot.data + slot.size - 1)) {
        // The file was cut short under the window: the slot is read from
        // the file as it is now.
        f.data_ahead_.reset();
        slot = take(false);
    }
    if (slot.size < RecordHeader::size) rt.halt(E::invalid_data_file, f.path_);
    if (f.record_header_.deleted()) return Slot::deleted;
    if (slot.size < length) rt.halt(E::invalid_data_file, f.path_);
    if (f.decl_.attributes & attr::enciphered) cipher(f.record_, f.key_);
    // The key values follow the record; they are built when someone asks.
    f.keys_stale_ = true;
    return Slot::live;
}

// Memo block b in full, where it lies in the memo file's block; a block cut
// short by the end of the file makes the memo file invalid.
const std::uint8_t* Statements::memo_block(const DataFile& f, std::uint32_t b, bool map) {
    const Bytes block =
        view(*f.rt_, f.memo_ahead_, f.memo_handle_, f.memo_path_, b, MemoBlock::position(b),
             MemoBlock::size, std::numeric_limits<std::uint64_t>::max(), map);
    if (block.size < MemoBlock::size) f.rt_->halt(E::invalid_memo_file, f.memo_path_);
    return block.data;
}

// The blocks of the memo of the record last read, as far as the memo
// buffer reaches: visit(block, filled, take) for each, where the block's
// first `take` text bytes belong at `filled` in the buffer.
template <class Visit>
void Statements::follow_memo_chain(const DataFile& f, Visit&& visit) {
    // False when a block came from a window over a cut.
    const auto follow = [&f, &visit](bool map) {
        std::uint32_t b = f.memo_link_;
        for (std::size_t filled = 0; b != 0; filled += MemoBlock::text_length) {
            const std::uint8_t* block = f.memo_ahead_.unit(b, MemoBlock::size);
            if (!block) block = memo_block(f, b, map);
            if (!f.memo_ahead_.held(block + MemoBlock::size - 1)) return false;
            const std::size_t remain = f.memo_.size() - filled;
            visit(block, filled, std::min(remain, MemoBlock::text_length));
            if (remain <= MemoBlock::text_length) return true;
            b = platform::decode_u32le(
                std::span<const std::uint8_t, 4>(block + MemoBlock::link_offset, 4));
        }
        return true;
    };
    if (follow(true)) return;
    // The memo file was cut short under the window: the chain is followed
    // again, from its start, through reads of the file as it is now.
    f.memo_ahead_.reset();
    follow(false);
}

// A record has been read: its memo chain must hold, block by block, now;
// the text waits until someone reads the memo buffer. Most records have no
// memo or one of a single block that the memo's read-ahead holds already,
// and those are settled here without a call.
inline void Statements::check_memo_chain(DataFile& f, std::uint32_t b) {
    // A file with a memo has its memo file open while it is.
    if (!f.memo_open_) {
        if (f.decl_.has_memo()) {
            f.memo_link_ = 0;
            f.memo_stale_ = true;
        }
        return;
    }
    f.memo_link_ = b;
    f.memo_stale_ = true;
    if (b == 0) return;
    const DataFile::Block& a = f.memo_ahead_;
    const std::uint32_t i = b - a.first;
    if (i < a.count) {
        const std::uint8_t* block = a.data + std::size_t{i} * MemoBlock::size;
        if (platform::decode_u32le(
                std::span<const std::uint8_t, 4>(block + MemoBlock::link_offset, 4)) == 0 &&
            a.held(block + MemoBlock::size - 1))
            return;
    }
    check_memo_links(f);
}

// The chain from the record's link, as far as the memo buffer reaches
// (one block at least): every block must be there in full.
void Statements::check_memo_links(DataFile& f) {
    follow_memo_chain(f, [](const std::uint8_t*, std::size_t, std::size_t) {});
}

// The memo text of the record last read: the text parts of its blocks, with
// zeros that end a block's text as blanks, the rest of the buffer blank.
void Statements::build_memo(const DataFile& f) {
    std::fill(f.memo_.begin(), f.memo_.end(), std::uint8_t{' '});
    if (f.memo_link_ == 0 || !f.memo_open_) return;
    const bool enciphered = (f.decl_.attributes & attr::enciphered) != 0;
    follow_memo_chain(f, [&](const std::uint8_t* block, std::size_t filled, std::size_t take) {
        std::array<std::uint8_t, MemoBlock::text_length> text;
        std::memcpy(text.data(), block + MemoBlock::text_offset, text.size());
        if (enciphered) cipher(text, f.key_);
        blank_trailing_zeros(text);
        std::memcpy(f.memo_.data() + filled, text.data(), take);
    });
}

std::uint16_t Statements::set(runtime::Runtime& rt, DataFile& f,
                              std::optional<std::uint32_t> start) {
    rt.clear_error();
    if (!f.is_open()) {
        const std::uint16_t e = open(rt, f, OpenCode::on_set);
        if (e != 0) rt.halt(e, f.path_.empty() ? "ERROR IN SET" : f.path_);
    }
    f.order_ = 1;
    f.first_pending_ = f.here_pending_ = f.quick_ = false;
    if (f.header_.record_count - f.header_.deleted_count == 0) {
        f.current_ = 0;
        return 0;
    }
    if (!start || *start == 0) {
        f.first_pending_ = f.here_pending_ = true;
        f.current_ = 1;
        return 0;
    }
    f.here_pending_ = true;
    f.current_ = std::min(*start, f.header_.record_count);
    return 0;
}

// A live record taken from slot n of the read-ahead block; false, and the
// record not taken, when the slot came from a window over a cut.
inline bool Statements::take_record(DataFile& f, std::uint32_t n, const std::uint8_t* slot) {
    const RecordHeader h = decode_record_header(
        std::span<const std::uint8_t, RecordHeader::size>(slot, RecordHeader::size));
    copy_record(f.record_.data(), slot + RecordHeader::size, f.record_.size());
    if (!f.data_ahead_.held(slot + f.header_.record_length - 1)) [[unlikely]]
        return false;
    // Field by field: stored whole, the header is put together in a register first.
    f.record_header_.status = h.status;
    f.record_header_.link = h.link;
    f.keys_stale_ = true;
    f.current_ = f.last_read_ = n;
    check_memo_chain(f, h.link);
    return true;
}

// The next slot, when it is live and already in the block, is taken at
// once; everything else (a SET to be honoured, the end, a deleted slot, a
// block to be read, a record to be deciphered) goes the long way.
std::uint16_t Statements::next(runtime::Runtime& rt, DataFile& f) {
    rt.clear_error();
    // The block never reaches past the last slot the header counts, so a
    // slot found in it is one NEXT may read.
    const std::uint32_t n = f.current_ + 1;
    const std::uint32_t i = n - f.data_ahead_.first;
    if (f.quick_ && i < f.data_ahead_.count) {
        const std::uint8_t* slot = f.data_ahead_.data + std::size_t{i} * f.header_.record_length;
        if ((slot[RecordHeader::status_offset] & RecordHeader::status_deleted) == 0 &&
            take_record(f, n, slot))
            return 0;
    }
    return next_in_turn(rt, f);
}

std::uint16_t Statements::next_in_turn(runtime::Runtime& rt, DataFile& f) {
    auto none = [&rt] {
        rt.set_error(E::record_not_available);
        return E::record_not_available;
    };
    if (!f.is_open()) return none();
    const std::uint32_t saved = f.current_;
    if (f.header_.record_count == 0) return none();
    while (true) {
        if (f.order_ != 1) return none();
        ++f.current_;
        if (f.here_pending_) {
            f.here_pending_ = false;
            f.current_ = saved;
        }
        if (f.first_pending_) {
            f.first_pending_ = false;
            f.current_ = 1;
        }
        f.quick_ = (f.decl_.attributes & attr::enciphered) == 0;
        if (f.current_ < 1 || f.current_ > f.header_.record_count) {
            f.current_ = saved;
            return none();
        }
        if (read_record(rt, f, f.current_, Reach::block) == Slot::live) break;
    }
    f.last_read_ = f.current_;
    check_memo_chain(f, f.record_header_.link);
    return 0;
}

std::uint16_t Statements::get(runtime::Runtime& rt, DataFile& f, std::int32_t n) {
    rt.clear_error();
    if (!f.is_open()) {
        const std::uint16_t e = open(rt, f, OpenCode::on_get);
        if (e != 0) rt.halt(e, f.path_.empty() ? "ERROR FROM GET" : f.path_);
    }
    auto not_found = [&rt] {
        rt.set_error(E::record_not_found);
        return E::record_not_found;
    };
    if (f.header_.record_count - f.header_.deleted_count == 0) return not_found();
    if (n <= 0 || static_cast<std::uint32_t>(n) > f.header_.record_count) return not_found();
    if (read_record(rt, f, static_cast<std::uint32_t>(n), Reach::record) == Slot::deleted)
        return not_found();
    f.last_read_ = static_cast<std::uint32_t>(n);
    check_memo_chain(f, f.record_header_.link);
    return 0;
}

std::array<std::uint8_t, KeyNode::size> Statements::key_node(runtime::Runtime& rt, DataFile& f,
                                                             int number, std::uint32_t n) {
    if (number < 1 || static_cast<std::size_t>(number) > f.keys_.size())
        rt.halt(E::invalid_key_file, "ERROR IN GETNODE");
    auto& k = f.keys_[static_cast<std::size_t>(number) - 1];
    const std::string name = k.open && rt.registry().contains(k.path) ? k.path : "ERROR IN GETNODE";
    if (!k.open || n < 1 || n > k.header.node_count) rt.halt(E::invalid_key_file, name);
    if (n == k.header.root) return k.root_node;
    std::array<std::uint8_t, KeyNode::size> out{};
    if (read_at(rt, k.handle, static_cast<std::uint64_t>(n) * KeyNode::size, out, k.path) <
        out.size())
        os_halt(rt, k.path);
    return out;
}

// ---- statements ---------------------------------------------------------------

std::uint16_t OPEN(runtime::Runtime& rt, DataFile& file, OpenCode code) {
    return Statements::open(rt, file, code);
}
std::uint16_t CLOSE(runtime::Runtime& rt, DataFile& file) {
    return Statements::close(rt, file);
}
std::uint16_t SET(runtime::Runtime& rt, DataFile& file) {
    return Statements::set(rt, file, std::nullopt);
}
std::uint16_t SET(runtime::Runtime& rt, DataFile& file, std::uint32_t start) {
    return Statements::set(rt, file, start);
}
std::uint16_t NEXT(runtime::Runtime& rt, DataFile& file) {
    return Statements::next(rt, file);
}
std::uint16_t GET(runtime::Runtime& rt, DataFile& file, std::int32_t n) {
    return Statements::get(rt, file, n);
}
std::array<std::uint8_t, KeyNode::size> read_key_node(runtime::Runtime& rt, DataFile& file,
                                                      int number, std::uint32_t n) {
    return Statements::key_node(rt, file, number, n);
}

void program_start(runtime::Runtime& rt) {
    rt.clear_error();
}

}  // namespace datafile
