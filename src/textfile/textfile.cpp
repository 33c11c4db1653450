// The text-file statements: name checks, the open fallbacks and sharing,
// registration, the record writer and reader in their three modes, and the
// write-behind buffer.
#include "textfile/textfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace textfile {

namespace {

namespace err = runtime::error;
using platform::Handle;
using platform::SeekFrom;

// CR then LF. These two bytes are counted in last_length along with the record's own, so a 3-byte
// line reports 5.
constexpr std::array<std::uint8_t, 2> line_end = {13, 10};
// The handle shares the 16-bit flags word with the low flag bits; a larger one would lose its top
// bits in the shift, so open_file refuses it.
constexpr std::uint16_t max_flag_handle = 0xFFFF >> flag::handle_shift;
constexpr std::uint8_t normal_attributes = 0;

// Records the code and hands it back, so that a statement can report and return in one expression.
std::uint16_t set_error(runtime::Runtime& rt, std::uint16_t code) {
    rt.set_error(code);
    return code;
}

// Text files are shared with every other opener.
constexpr std::uint8_t share_code = platform::share_deny_none;

// NULs turn into blanks before the callers trim, so a NUL-padded name loses its padding like a
// blank-padded one. A declaration without a name gives an empty string.
std::string name_text(runtime::Runtime& rt, const TextFileDeclaration& decl) {
    if (!decl.name) return {};
    std::string name = values::value_text(rt, *decl.name);
    std::replace(name.begin(), name.end(), '\0', ' ');
    return name;
}

// Open and create: trailing blanks go; the character check follows.
std::string open_name(runtime::Runtime& rt, const TextFileDeclaration& decl) {
    std::string name = name_text(rt, decl);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// Remove is more forgiving at the end of the name and checks nothing else.
std::string remove_name(runtime::Runtime& rt, const TextFileDeclaration& decl) {
    std::string name = name_text(rt, decl);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\b' ||
                             name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

// Gives in `path` the form of the name by which the registry knows open files, with letter case
// folded by the program's own options table. A result other than 0 is the OS error.
std::uint16_t qualify(runtime::Runtime& rt, std::string_view name, std::string& path) {
    const runtime::OptionsTable& options = rt.options();
    return rt.dos().qualify(
        name, [&options](std::uint8_t b) { return options.to_upper(b); }, path);
}

}  // namespace

// Letters are tested by byte range, not by locale, so bytes above 127 fail, as do blanks inside
// the name, commas and the wildcards * and ?. An empty name passes.
bool valid_file_name(std::string_view name) {
    static constexpr std::string_view punctuation = "#$%&'()!-.:\\_`{}@";
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<std::uint8_t>(c);
        return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
               punctuation.find(c) != std::string_view::npos;
    });
}

// The statements' access to the file's private state.
struct Statements {
    // The span points into the declared group's own storage, so a read through it changes the
    // program's record directly. Without a record it is empty.
    static std::span<std::uint8_t> record(TextFile& f) {
        return f.decl_.record ? f.decl_.record->bytes() : std::span<std::uint8_t>();
    }
    static bool raw(const TextFile& f) { return (f.control_.flags & flag::raw) != 0; }
    static bool delimited(const TextFile& f) {
        return (f.control_.flags & flag::comma_delimited) != 0;
    }

    // Runs `fn` and passes its result on; running out of memory halts the program with the file's
    // path. The catch gives no value, so callers rely on halt not coming back.
    template <typename Fn>
    static auto with_memory(runtime::Runtime& rt, const TextFile& f, Fn&& fn) {
        try {
            return fn();
        } catch (const std::bad_alloc&) {
            rt.halt(err::insufficient_memory, f.path_);
        }
    }

    // Keeps the mode bits and drops the open bit together with the handle above them. Gathered
    // lines are discarded unwritten, so close_file flushes first; a caller that still needs the
    // handle or the path must copy it beforehand.
    static void mark_closed(TextFile& f) {
        f.control_.flags &= static_cast<std::uint16_t>(flag::low_bits & ~flag::open);
        f.rt_ = nullptr;
        f.path_.clear();
        f.pending_.release();
        f.pending_ends_.clear();
        f.settle_lines();
    }

    // A handle the open gave back but that does not stay with the file.
    static std::uint16_t give_back(runtime::Runtime& rt, TextFile& f, Handle h,
                                   std::uint16_t code) {
        // The result of this close is not looked at, so the code reported stays the one that made
        // the open fail.
        rt.dos().close(h);
        mark_closed(f);
        return set_error(rt, code);
    }

    // text_open after its first step: used by the statement, by every open
    // on demand and by text_create.
    static std::uint16_t open_file(runtime::Runtime& rt, TextFile& f) {
        platform::DosFiles& dos = rt.dos();
        const std::string name = open_name(rt, f.decl_);
        if (f.decl_.check_name && !valid_file_name(name)) return set_error(rt, err::invalid_data);

        // Read/write, then write-only, then read-only.
        static constexpr std::array<std::uint8_t, 3> attempts = {
            platform::access_read_write, platform::access_write, platform::access_read};
        // Each attempt overwrites `code`, so when all three fail the error reported is that of the
        // read-only open.
        Handle h = 0;
        std::uint16_t code = 0;
        std::uint8_t granted = platform::access_read;
        for (std::uint8_t access : attempts) {
            code = dos.open(name, static_cast<std::uint16_t>(access | share_code), h);
            if (code == 0) {
                granted = access;
                break;
            }
        }
        if (code != 0) return set_error(rt, code);
        // Checked before the flags are composed, while the handle is still held in a variable of
        // its own.
        if (h > max_flag_handle)
            return give_back(rt, f, h, platform::dos_error::too_many_open_files);
        // Not a failure: the file stays open with this code set, and the return at the end carries
        // it. Callers that want to know whether the file is open must ask is_open(), not test the
        // code for 0.
        if (granted == platform::access_read) rt.set_error(err::opened_read_only);

        TextFileControl& c = f.control_;
        // The mode bits survive from the declaration, the marks of an earlier reading go, and the
        // handle moves in above the low bits.
        c.flags = static_cast<std::uint16_t>(
            (c.flags & flag::low_bits & ~(flag::reading | flag::at_end)) | flag::open |
            (h << flag::handle_shift));
        // `opened` is not `sequential`, so text_next refuses to read until text_set has chosen a
        // place to start.
        c.state = state::opened;
        c.last_position = 0;
        c.next_position = 0;

        // The OS position stays at the end: the first text_add needs no seek.
        std::uint64_t size = 0;
        if (std::uint16_t e = dos.seek(h, 0, SeekFrom::end, size)) return give_back(rt, f, h, e);
        // Right after an open, last_length holds the size of the whole file rather than of a
        // record.
        c.last_length = static_cast<std::uint32_t>(size);
        // Just the size is looked at here; a file that starts with Ctrl-Z is not marked as ended
        // until test_end reads that byte.
        if (size == 0) c.flags |= flag::at_end;

        std::string path;
        if (std::uint16_t e = qualify(rt, name, path)) return give_back(rt, f, h, e);
        // The registry holds one entry for a path, which is what stops two declarations from
        // having the same file open at once.
        switch (rt.registry().add({path, runtime::FileKind::DOS, h, &f})) {
            case runtime::OpenFileRegistry::AddResult::added:
                break;
            case runtime::OpenFileRegistry::AddResult::already_registered:
                return give_back(rt, f, h, err::file_already_open);
            case runtime::OpenFileRegistry::AddResult::full:
                dos.close(h);
                mark_closed(f);
                // Halts with the local path, since the file's own path_ is filled in further down.
                rt.halt(err::insufficient_memory, path);
        }
        // From here on the destructor and close_at_exit can reach the runtime and close the file.
        f.rt_ = &rt;
        f.path_ = std::move(path);
        f.access_ = granted;
        f.port_ = dos.is_port(h);
        // Has to follow the port test and the granted access, because buffered() asks for both
        // kinds of fact.
        f.settle_lines();
        f.pending_.clear();
        f.pending_ends_.clear();
        f.added_ = 0;
        return rt.error();
    }

    // Opened on demand: true when the file is open (perhaps only for reading).
    static bool on_demand(runtime::Runtime& rt, TextFile& f) {
        // The code is ignored on purpose: opened_read_only comes back from an open that succeeded,
        // so is_open() decides.
        if (!f.is_open()) open_file(rt, f);
        return f.is_open();
    }

    // Writes one piece; a failure is the OS error, a short count a full disk.
    static std::size_t write_piece(runtime::Runtime& rt, Handle h,
                                   std::span<const std::uint8_t> data) {
        // Success leaves the runtime's error as it is. When write_record sends the body and then
        // the line end, an error from the first piece therefore survives a second piece that goes
        // through.
        std::size_t written = 0;
        if (data.empty()) return 0;  // a write of nothing would cut the file here
        if (std::uint16_t e = rt.dos().write(h, data, written))
            rt.set_error(e);
        else if (written < data.size())
            rt.set_error(err::disk_full);
        return written;
    }

    // Writes the gathered lines at the end of the file; they are gone
    // afterwards whatever happened, as unbuffered lines would be. They are
    // taken out of the file first: a device prompt during the write may
    // ask for them to be written again.
    [[gnu::noinline]] static std::uint16_t flush_pending(runtime::Runtime& rt, TextFile& f) {
        if (f.pending_.empty() || !f.is_open()) return 0;
        ByteBuffer data = std::move(f.pending_);
        GatherBuffer<std::size_t> ends = std::move(f.pending_ends_);
        // The buffers serve the next lines, unless the file closed meanwhile.
        const auto give_back = [&] {
            // If lines were gathered into a new buffer during the write, putting the old one back
            // would throw them away, so the old one is let go instead.
            if (!f.is_open() || f.pending_.allocated()) return;
            data.clear();
            ends.clear();
            f.pending_ = std::move(data);
            f.pending_ends_ = std::move(ends);
        };
        std::uint64_t end = 0;
        // Sought again at write time, because the file is shared and its end may have moved since
        // the lines were gathered. When this fails the lines are dropped and added_ does not count
        // them.
        if (std::uint16_t e = rt.dos().seek(f.handle(), 0, SeekFrom::end, end)) {
            give_back();
            return set_error(rt, e);
        }
        const std::uint16_t before = rt.error();
        // Cleared so that whatever stands after write_piece comes from this write. The earlier
        // error, such as opened_read_only, is put back if the write succeeds and replaced if it
        // fails.
        rt.set_error(0);
        const std::size_t written = write_piece(rt, f.handle(), data.held());
        const std::span<const std::size_t> whole = ends.held();
        // Counts the lines whose end lies within the bytes written. With ends at 10, 25 and 40 and
        // 30 bytes written, upper_bound stops at 40 and 2 lines are added; the one cut off in the
        // middle is not counted.
        f.added_ += static_cast<std::uint64_t>(
            std::upper_bound(whole.begin(), whole.end(), written) - whole.begin());
        const std::uint16_t code = rt.error();
        if (code == 0) rt.set_error(before);
        give_back();
        return code;
    }

    // One record's bytes as built: their count, and whether a line end follows.
    struct Built {
        std::size_t length = 0;
        bool line_end = false;
    };
    // Builds the record's bytes at `out`, which has f.line_room_ bytes.
    static Built build_line(runtime::Runtime& rt, TextFile& f, std::size_t transfer,
                            std::uint8_t* out) {
        if (transfer == 0) return {};  // a file without record writes nothing, not even a line end
        const std::span<std::uint8_t> rec = record(f);
        if (raw(f)) {
            std::memcpy(out, rec.data(), transfer);
            return {transfer, false};
        }
        if (delimited(f)) {
            // Any length writes the whole line.
            return {with_memory(rt, f, [&] { return f.layout_.format(rt, out); }), true};
        }
        // Trailing blanks are dropped just when the whole record is written; an explicit shorter
        // length is written exactly, blanks included. A 10-byte record of ABC and 7 blanks gives 3
        // bytes and a line end, while a transfer of 8 gives 8 bytes and a line end. A record of
        // blanks becomes a bare line end.
        std::size_t n = transfer;
        if (transfer == rec.size())
            while (n > 0 && rec[n - 1] == ' ') --n;
        std::memcpy(out, rec.data(), n);
        return {n, true};
    }

    // The bytes a record is written as: the body (in the file's line
    // buffer, valid until the next record), and whether a line end follows.
    struct RecordBytes {
        std::span<const std::uint8_t> body;
        bool line_end = false;
    };
    static RecordBytes record_bytes(runtime::Runtime& rt, TextFile& f, std::size_t transfer) {
        // The buffer is asked for the largest line the layout or the record can need, including
        // the overrun of the layout's block copies, so build_line does no checks of its own.
        std::uint8_t* out = with_memory(rt, f, [&] { return f.line_.room(f.line_room_); });
        const Built b = build_line(rt, f, transfer, out);
        if (!f.decl_.line_transform) return {{out, b.length}, b.line_end};
        // Kept in the file rather than in a local, because the span returned points into it. The
        // transform sees the body without its line end and may change the length.
        f.transformed_ = with_memory(rt, f, [&] {
            return f.decl_.line_transform(
                std::string_view(reinterpret_cast<const char*>(out), b.length));
        });
        return {as_bytes(f.transformed_), b.line_end};
    }

    static std::span<const std::uint8_t> as_bytes(std::string_view s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }

    // Writes a record at the current OS position; the line end is tried
    // even after the record failed.
    struct Stored {
        std::size_t bytes = 0;
        bool whole = false;  // there was something to write and all of it went
    };
    static Stored write_record(runtime::Runtime& rt, TextFile& f, std::size_t transfer) {
        const RecordBytes rb = record_bytes(rt, f, transfer);
        // Zero for a file without a record, which makes `whole` false, so a record that wrote
        // nothing is not counted as added.
        const std::size_t wanted = rb.body.size() + (rb.line_end ? line_end.size() : 0);
        std::size_t stored = write_piece(rt, f.handle(), rb.body);
        if (rb.line_end) stored += write_piece(rt, f.handle(), line_end);
        return {stored, wanted > 0 && stored == wanted};
    }

    // Writes to a port, or to a file that cannot take them, are never
    // deferred: the operator or the program learns at once.
    static bool buffered(const TextFile& f) {
        // write_behind_ is both switch and threshold: 0 turns gathering off, anything else is the
        // number of gathered bytes at which they are written.
        return f.write_behind_ > 0 && f.writable() && !f.port_;
    }

    // Reads one record at the current OS position `at` into the buffer;
    // gives the control block its last length.
    static void read_record(runtime::Runtime& rt, TextFile& f, std::uint64_t at,
                            std::size_t transfer) {
        platform::DosFiles& dos = rt.dos();
        const Handle h = f.handle();
        const std::span<std::uint8_t> rec = record(f);
        TextFileControl& c = f.control_;
        // A raw record goes straight into the program's storage with no line logic, so CR, LF and
        // Ctrl-Z are plain data here.
        if (raw(f)) {
            std::size_t got = 0;
            const std::uint16_t e = dos.read(h, rec.first(transfer), got);
            // When nothing was read the record keeps its old contents.
            if (e != 0 || got == 0) {
                set_error(rt, e != 0 ? e : err::end_of_file);
                c.last_length = 0;
                return;
            }
            // A short read is filled up with zero bytes, not blanks: a transfer of 8 that got 3
            // clears bytes 3 to 7. Bytes beyond the transfer length stay as they were.
            std::fill(rec.begin() + static_cast<std::ptrdiff_t>(got),
                      rec.begin() + static_cast<std::ptrdiff_t>(transfer), std::uint8_t{0});
            c.last_length = static_cast<std::uint32_t>(got);
            return;
        }
        // The line reader knows just a byte count, where 0 means the end of the file. A failed
        // read gives it 0 as well, and the real error travels out through this variable.
        std::uint16_t read_error = 0;
        const TextLine line = with_memory(rt, f, [&] {
            return read_text_line(
                [&](std::span<std::uint8_t> block) -> std::size_t {
                    std::size_t got = 0;
                    if (std::uint16_t e = dos.read(h, block, got)) {
                        read_error = e;
                        return 0;
                    }
                    return got;
                },
                transfer);
        });
        // The next read starts at the next line (or meets the Ctrl-Z again).
        std::uint64_t pos = 0;
        // The reader takes blocks of 50 bytes and so runs ahead of the line. For a line of 3
        // characters and CR LF at position 100, the OS may stand at 150 and is put back to 105.
        if (std::uint16_t e =
                dos.seek(h, static_cast<std::int64_t>(at + line.consumed), SeekFrom::start, pos))
            read_error = e;
        // An error after some bytes had arrived does not discard them: the partial line is still
        // delivered, with the error set.
        if (read_error) rt.set_error(read_error);
        // Nothing came before the end or a Ctrl-Z. The record is left alone, and a length of 0
        // keeps a following text_next at the same place.
        if (!line.found) {
            if (!read_error) rt.set_error(err::end_of_file);
            c.last_length = 0;
            return;
        }
        // Counts what was taken from the file, line end and dropped characters included, not what
        // was stored. text_next adds it to the line's start to find the next line.
        c.last_length = static_cast<std::uint32_t>(line.consumed);
        if (!f.decl_.record) return;
        if (delimited(f)) {
            with_memory(rt, f, [&] { parse_delimited_record(rt, line.text, *f.decl_.record); });
        } else {
            // The expanded text has exactly `transfer` characters, so a short line overwrites the
            // rest of that stretch with blanks. Tabs widen before the cut, so they can push later
            // characters out of the record.
            const std::string text =
                with_memory(rt, f, [&] { return expand_tabs(line.text, transfer); });
            std::copy(text.begin(), text.end(), rec.begin());
        }
    }

    // Reads one byte to see whether the file goes on: raw files end only at
    // the end of the file, text files also at a Ctrl-Z. `report` gives the
    // end its error 34; a failed read is reported in any case.
    static void test_end(runtime::Runtime& rt, TextFile& f, bool report) {
        // A successful test leaves the OS position one byte further on. The statements seek before
        // they read or write, so they do not depend on where it stands.
        std::uint8_t b = 0;
        std::size_t got = 0;
        const std::uint16_t e = rt.dos().read(f.handle(), std::span<std::uint8_t>(&b, 1), got);
        if (e == 0 && got == 1 && (raw(f) || b != ctrl_z)) {
            f.control_.flags &= static_cast<std::uint16_t>(~flag::at_end);
            return;
        }
        f.control_.flags |= flag::at_end;
        if (e != 0)
            rt.set_error(e);
        else if (report)
            rt.set_error(err::end_of_file);
    }

    // Unlike text_add, a length of 0 is taken at its word. With an 80-byte record, 0 gives 0 and
    // 20 gives 20, while -1, 81 or no length give 80.
    static std::size_t transfer_for_get_put(const TextFile& f, std::optional<std::int32_t> length) {
        const std::size_t reclen = f.record_length();
        if (!length || *length < 0 || static_cast<std::size_t>(*length) > reclen) return reclen;
        return static_cast<std::size_t>(*length);
    }

    static std::uint16_t get_or_put(runtime::Runtime& rt, TextFile& f,
                                    std::optional<std::int32_t> pointer,
                                    std::optional<std::int32_t> length, bool put) {
        rt.clear_error();
        if (!on_demand(rt, f)) return rt.error();
        // Gathered lines have to be in the file before its size is taken, or a pointer into them
        // would be refused. An error from the flush does not stop the statement.
        flush_pending(rt, f);
        platform::DosFiles& dos = rt.dos();
        TextFileControl& c = f.control_;
        const std::size_t transfer = transfer_for_get_put(f, length);
        // Pointers count from 1, so 1 is byte 0 and 0 becomes -1, which is refused below. Without
        // a pointer the place of the last access is used again. The subtraction is done in 64
        // bits, so even the lowest 32-bit value cannot overflow.
        const std::int64_t target =
            pointer ? static_cast<std::int64_t>(*pointer) - 1 : c.last_position;
        std::uint64_t size = 0;
        if (std::uint16_t e = dos.file_size(f.handle(), size)) return set_error(rt, e);
        // A target equal to the size is allowed: a put there extends the file, and a get meets the
        // end of the file in read_record. A refused target leaves the control block's position and
        // length unchanged.
        if (target < 0 || static_cast<std::uint64_t>(target) > size)
            return set_error(rt, put ? err::record_not_available : err::record_not_found);
        std::uint64_t pos = 0;
        if (std::uint16_t e = dos.seek(f.handle(), target, SeekFrom::start, pos))
            return set_error(rt, e);
        // A put overwrites in place and moves nothing, so a line longer than the one that stood
        // there runs on into the bytes after it.
        if (put)
            c.last_length = static_cast<std::uint32_t>(write_record(rt, f, transfer).bytes);
        else
            read_record(rt, f, static_cast<std::uint64_t>(target), transfer);
        // Recorded even when the transfer failed; the returned code tells the two cases apart.
        c.last_position = static_cast<std::uint32_t>(target);
        return rt.error();
    }

    static void close_file(runtime::Runtime& rt, TextFile& f) {
        if (f.is_open()) {
            flush_pending(rt, f);
            const Handle h = f.handle();
            // Copied because mark_closed clears path_, while the registry still needs it to remove
            // the entry.
            const std::string path = f.path_;
            mark_closed(f);
            // A failed close is reported, but the entry is removed and the file counts as closed
            // all the same.
            if (std::uint16_t e = rt.dos().close(h)) rt.set_error(e);
            rt.registry().remove(path);
        }
        f.control_.state = state::closed;
    }

    static std::uint16_t text_open(runtime::Runtime& rt, TextFile& f) {
        rt.clear_error();
        if (f.is_open()) return set_error(rt, err::file_already_open);
        return open_file(rt, f);
    }

    static std::uint16_t text_create(runtime::Runtime& rt, TextFile& f) {
        rt.clear_error();
        if (f.is_open()) return set_error(rt, err::file_already_open);
        const std::string name = open_name(rt, f.decl_);
        if (f.decl_.check_name && !valid_file_name(name)) return set_error(rt, err::invalid_data);
        // A file this program holds open through another declaration is
        // refused before anything cuts it to nothing.
        std::string path;
        // A name that cannot be qualified is not refused here; the open below gets it and its
        // outcome decides.
        if (qualify(rt, name, path) == 0 && rt.registry().contains(path))
            return set_error(rt, err::file_already_open);

        platform::DosFiles& dos = rt.dos();
        Handle h = 0;
        // Open what is there, or create it first; one create is enough: a
        // file that still cannot be opened after it ends the statement.
        bool created = false;
        for (;;) {
            const std::uint16_t e = dos.open(
                name, static_cast<std::uint16_t>(platform::access_read_write | share_code), h);
            if (e == 0) break;
            // A sharing violation means that the file is there but held by another opener, so
            // creating it would be the wrong answer. A second failed open after a create ends the
            // loop.
            if (created || dos.extended_error() == platform::dos_error::sharing_violation)
                return set_error(rt, e);
            // The handle from the create is closed again at once; the next pass reopens the file
            // with the share code used throughout.
            Handle made = 0;
            if (std::uint16_t ce = dos.create(name, normal_attributes, made))
                return set_error(rt, ce);
            if (std::uint16_t ce = dos.close(made)) return set_error(rt, ce);
            created = true;
        }
        std::uint64_t pos = 0;
        std::size_t written = 0;
        // Needed for a file that already existed: the write of no bytes cuts at the current
        // position, which must therefore be 0 first.
        std::uint16_t cut = dos.seek(h, 0, SeekFrom::start, pos);
        if (cut == 0) cut = dos.write(h, {}, written);  // cuts the file at position 0
        if (cut != 0) {
            dos.close(h);
            return set_error(rt, cut);
        }
        if (std::uint16_t e = dos.close(h)) return set_error(rt, e);
        // Opened anew through the common path, which sets up the control block and the
        // registration. The file is now empty, so it comes back marked as at its end.
        return open_file(rt, f);
    }

    static std::uint16_t text_close(runtime::Runtime& rt, TextFile& f) {
        rt.clear_error();
        close_file(rt, f);
        return rt.error();
    }

    static std::uint16_t text_add(runtime::Runtime& rt, TextFile& f,
                                  std::optional<std::int32_t> length) {
        rt.clear_error();
        // The short way for the second and later lines of a block. Gathered lines imply an open
        // file and a known pending_base_, so neither is looked at again, and `length` does not
        // matter to a delimited line.
        if (f.gathers_lines_ && !f.pending_.empty()) return add_line(rt, f);
        return add_record(rt, f, length);
    }
    // Any other record: the first of a block, a port's, a plain or raw file's.
    [[gnu::noinline]] static std::uint16_t add_record(runtime::Runtime& rt, TextFile& f,
                                                      std::optional<std::int32_t> length) {
        if (!on_demand(rt, f)) return rt.error();
        const std::size_t reclen = f.record_length();
        // With an 80-byte record, lengths 1 to 80 stand as they are; 0, negative values and 81 or
        // more mean the whole record.
        const std::size_t transfer =
            length && *length >= 1 && static_cast<std::size_t>(*length) <= reclen
                ? static_cast<std::size_t>(*length)
                : reclen;
        TextFileControl& c = f.control_;
        if (buffered(f)) return add_buffered(rt, f, transfer);
        std::uint64_t target = 0;
        // Sought for each record, since a get, a put or another opener may have moved the position
        // or the end.
        if (std::uint16_t e = rt.dos().seek(f.handle(), 0, SeekFrom::end, target))
            return set_error(rt, e);
        const Stored stored = write_record(rt, f, transfer);
        // A record of which just a part went out still shows in last_length but does not count as
        // added.
        if (stored.whole) ++f.added_;
        c.last_length = static_cast<std::uint32_t>(stored.bytes);
        c.last_position = static_cast<std::uint32_t>(target);
        return rt.error();
    }

    static std::uint16_t add_buffered(runtime::Runtime& rt, TextFile& f, std::size_t transfer) {
        TextFileControl& c = f.control_;
        // The end of the file is asked for once a block, at its first line; the lines after it
        // compute their positions from this base.
        if (f.pending_.empty()) {
            if (std::uint16_t e = rt.dos().seek(f.handle(), 0, SeekFrom::end, f.pending_base_))
                return set_error(rt, e);
        }
        // The place the record will take if nobody else lengthens the file first. With a base of
        // 1000 and two gathered lines of 12 bytes, the third is reported at 1024.
        const std::uint64_t target = f.pending_base_ + f.pending_.size();
        const std::size_t length =
            f.decl_.line_transform ? gather_transformed(rt, f, transfer) : gather(rt, f, transfer);
        // An empty record gets no end noted, so that it is not counted as an added one when the
        // block is written.
        if (length > 0) {
            note_end(rt, f, f.pending_.size());
        }
        c.last_position = static_cast<std::uint32_t>(target);
        c.last_length = static_cast<std::uint32_t>(length);
        // Errors of the deferred lines surface in the statement that fills the block, which may
        // not be the one that added the failing line.
        if (f.pending_.size() >= f.write_behind_) flush_pending(rt, f);
        return rt.error();
    }

    // Ends are offsets within pending_ and are noted in the order the lines arrive, so they
    // ascend, as the binary search in flush_pending requires.
    static void note_end(runtime::Runtime& rt, TextFile& f, std::size_t end) {
        *with_memory(rt, f, [&] { return f.pending_ends_.room(1); }) = end;
        f.pending_ends_.grow(1);
    }

    // A comma-delimited line behind the lines gathered before it: whatever
    // the transfer length, the whole line. Apart from the others, so that
    // it keeps no more in registers than it needs itself.
    [[gnu::noinline]] static std::uint16_t add_line(runtime::Runtime& rt, TextFile& f) {
        ByteBuffer& pending = f.pending_;
        const std::size_t start = pending.size();
        // The layout may store whole blocks past the line's text, so the full line room is
        // reserved, and just the bytes that count are taken up by grow() below.
        std::uint8_t* const out =
            with_memory(rt, f, [&] { return pending.room(f.line_room_ + line_end.size()); });
        std::size_t n = with_memory(rt, f, [&] { return f.layout_.format(rt, out); });
        // Stored after formatting, because it lies where the layout's overrun may have left stray
        // bytes.
        std::memcpy(out + n, line_end.data(), line_end.size());
        n += line_end.size();
        pending.grow(n);
        note_end(rt, f, start + n);
        f.control_.last_position = static_cast<std::uint32_t>(f.pending_base_ + start);
        f.control_.last_length = static_cast<std::uint32_t>(n);
        if (start + n >= f.write_behind_) flush_pending(rt, f);
        return rt.error();
    }

    // The record's line built where it is gathered; gives the bytes added.
    static std::size_t gather(runtime::Runtime& rt, TextFile& f, std::size_t transfer) {
        // A new line starts while fewer than write_behind_ bytes are gathered, so that amount plus
        // one full line and its end is enough for the block. With a threshold of 4096 and a line
        // room of 300, 4398 bytes are reserved; a line starting at 4095 reaches 4397 at most.
        std::uint8_t* out = with_memory(rt, f, [&] {
            // Sized once for a whole block, so that no line moves the others.
            if (!f.pending_.allocated())
                f.pending_.room(f.write_behind_ + f.line_room_ + line_end.size());
            return f.pending_.room(f.line_room_ + line_end.size());
        });
        const Built b = build_line(rt, f, transfer, out);
        return end_line(f, out, b);
    }
    static std::size_t gather_transformed(runtime::Runtime& rt, TextFile& f, std::size_t transfer) {
        // Built in the line buffer first and copied over, because the transform decides the final
        // length and room can be asked for just after it has run.
        const RecordBytes rb = record_bytes(rt, f, transfer);
        std::uint8_t* out =
            with_memory(rt, f, [&] { return f.pending_.room(rb.body.size() + line_end.size()); });
        // Skipped for an empty body, whose pointer need not be valid for memcpy.
        if (!rb.body.empty()) std::memcpy(out, rb.body.data(), rb.body.size());
        return end_line(f, out, {rb.body.size(), rb.line_end});
    }
    // `out` must be the free space behind the gathered bytes, with room for the line end after the
    // body. The bytes join the buffer at grow(), so the count returned and the buffer's growth
    // agree.
    static std::size_t end_line(TextFile& f, std::uint8_t* out, const Built& b) {
        std::size_t n = b.length;
        if (b.line_end) {
            std::memcpy(out + n, line_end.data(), line_end.size());
            n += line_end.size();
        }
        f.pending_.grow(n);
        return n;
    }

    static std::uint16_t text_set(runtime::Runtime& rt, TextFile& f,
                                  std::optional<std::int32_t> pointer) {
        rt.clear_error();
        if (!on_demand(rt, f)) return rt.error();
        flush_pending(rt, f);
        TextFileControl& c = f.control_;
        // A missing pointer or one below 1 means the start of the file; 101 means byte 100.
        const std::uint32_t target =
            pointer && *pointer >= 1 ? static_cast<std::uint32_t>(*pointer - 1) : 0;
        // Tells the next text_next to read at the target itself instead of stepping over a line
        // first.
        c.flags &= static_cast<std::uint16_t>(~flag::reading);
        std::uint64_t pos = 0;
        if (std::uint16_t e = rt.dos().seek(f.handle(), target, SeekFrom::start, pos)) {
            rt.set_error(e);
            c.flags |= flag::at_end;
        } else {
            // Reports the end at once, so positioning at or past the end gives error 34 before
            // anything is read.
            test_end(rt, f, true);
        }
        // The position and the sequential state are set even after an error, so a following
        // text_next is accepted and tries at this place.
        c.last_position = target;
        c.state = state::sequential;
        c.next_position = target;
        return rt.error();
    }

    static std::uint16_t text_next(runtime::Runtime& rt, TextFile& f) {
        rt.clear_error();
        TextFileControl& c = f.control_;
        if (!f.is_open() || c.state != state::sequential)
            return set_error(rt, err::record_not_available);
        flush_pending(rt, f);
        // next_position is the start of the line read last; the step over it is made at the next
        // call. From position 0 with lines of 12 and 20 bytes, the calls read at 0, 12 and 32. The
        // reading flag is what keeps the first call from stepping.
        std::uint32_t target = c.next_position;
        if (c.flags & flag::reading)
            target += c.last_length;
        else
            c.flags |= flag::reading;
        std::uint64_t pos = 0;
        if (std::uint16_t e = rt.dos().seek(f.handle(), target, SeekFrom::start, pos)) {
            rt.set_error(e);
            // With a length of 0, another text_next tries the same position again.
            c.last_length = 0;
        } else {
            read_record(rt, f, target, f.record_length());
            // Looks ahead after the line, so that the end is already known once the last line has
            // been delivered. It is flagged without an error, because this read itself succeeded.
            test_end(rt, f, false);
        }
        c.last_position = target;
        c.state = state::sequential;
        c.next_position = target;
        return rt.error();
    }

    static std::uint16_t text_flush(runtime::Runtime& rt, TextFile& f) {
        rt.clear_error();
        // A closed file is not opened for this: it has nothing gathered, and the result is 0.
        if (!f.is_open()) return 0;
        flush_pending(rt, f);
        // Tried even when writing the gathered lines failed; a commit error then replaces the
        // earlier one.
        if (std::uint16_t e = rt.dos().commit(f.handle())) rt.set_error(e);
        return rt.error();
    }

    static std::uint16_t text_empty(runtime::Runtime& rt, TextFile& f) {
        rt.clear_error();
        if (!on_demand(rt, f)) return rt.error();
        f.pending_.clear();  // what was gathered would be cut away at once
        f.pending_ends_.clear();
        f.added_ = 0;
        std::uint64_t pos = 0;
        std::size_t written = 0;
        std::uint16_t e = rt.dos().seek(f.handle(), 0, SeekFrom::start, pos);
        // Goes to the OS directly, since write_piece skips empty data, and the empty write is what
        // cuts the file.
        if (e == 0) e = rt.dos().write(f.handle(), {}, written);
        if (e != 0) return set_error(rt, e);
        f.control_.flags |= flag::at_end;
        return rt.error();
    }

    static std::uint16_t text_remove(runtime::Runtime& rt, TextFile& f) {
        rt.clear_error();
        if (!f.decl_.name) return set_error(rt, err::file_not_found);
        if (f.is_open()) return set_error(rt, err::file_already_open);
        const std::string name = remove_name(rt, f.decl_);
        std::string path;
        // The first test covers this declaration; this one covers the same file held open through
        // another.
        if (qualify(rt, name, path) == 0 && rt.registry().contains(path))
            return set_error(rt, err::file_already_open);
        if (std::uint16_t e = rt.dos().remove(name)) rt.set_error(e);
        return rt.error();
    }

    // Neither clears the runtime's error nor opens the file. The result is the flush's own code,
    // and 0 when the file is closed or nothing was gathered.
    static std::uint16_t write_pending(runtime::Runtime& rt, TextFile& f) {
        return flush_pending(rt, f);
    }

    static void destroy(TextFile& f) {
        if (!f.is_open() || !f.rt_) return;
        runtime::Runtime& rt = *f.rt_;
        // The program's error is saved and put back, because a file going out of scope must not
        // change what the last statement reported. An error while writing the last lines is
        // therefore not seen here; an explicit text_close reports it.
        const std::uint16_t code = rt.error();
        close_file(rt, f);
        rt.set_error(code);
    }
};

// Size and capacity go along with the storage and are zeroed in the source, so that it does not
// claim room it no longer owns.
template <class T>
GatherBuffer<T>& GatherBuffer<T>::operator=(GatherBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

// Grows to double the capacity or to what is needed, whichever is more: from capacity 16 with 10
// held, asking for 4 gives 32 and asking for 40 gives 50. The old storage is replaced once the new
// one is filled, so a failed allocation changes nothing, but pointers into the old storage become
// invalid.
template <class T>
void GatherBuffer<T>::enlarge(std::size_t n) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + n);
    auto grown = std::make_unique_for_overwrite<T[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(grown);
    capacity_ = capacity;
}

// Gives the storage back altogether, for a file that closes; between blocks, flush_pending clears
// the buffer and keeps its storage.
template <class T>
void GatherBuffer<T>::release() {
    data_.reset();
    size_ = capacity_ = 0;
}

// The member definitions stand in this source file, so the byte and the offset buffer are
// instantiated here for other users of the header.
template class GatherBuffer<std::uint8_t>;
template class GatherBuffer<std::size_t>;

TextFile::TextFile(TextFileDeclaration declaration) : decl_(std::move(declaration)) {
    if (decl_.record && decl_.record->kind() != values::DescriptorKind::group)
        throw std::invalid_argument("text file record must be a GROUP");
    if (decl_.record) {
        // Has to be filled before the layout is built and left alone afterwards: the layout keeps
        // pointers to those members that need converting.
        members_ = decl_.record->flat_members();
        line_room_ = decl_.record->length();
        if (decl_.comma_delimited) {
            layout_ = DelimitedLayout(*decl_.record, members_);
            // Quotes, commas and block overrun can make a delimited line need more than the
            // record's length, so the larger of the two is kept.
            line_room_ = std::max(line_room_, layout_.room());
        }
    }
    // A file starts out as at its end, with no handle in the upper bits.
    control_.flags = static_cast<std::uint16_t>(
        (decl_.raw ? flag::raw : 0) | (decl_.comma_delimited ? flag::comma_delimited : 0) |
        flag::at_end);
}

TextFile::~TextFile() {
    Statements::destroy(*this);
}

// Folds the conditions for add_line into one flag that text_add can test cheaply. It must be
// called again whenever one of them changes, as open_file and mark_closed do. A record of length 0
// is excluded because it writes nothing, not even a line end.
void TextFile::settle_lines() {
    gathers_lines_ = Statements::buffered(*this) && Statements::delimited(*this) &&
                     !decl_.line_transform && record_length() > 0;
}

std::size_t TextFile::record_length() const {
    return decl_.record ? decl_.record->length() : 0;
}

// Unlike the destructor, this lets errors from the closing stand in the runtime. A file that is
// not open has no runtime, and just its state is set.
void TextFile::close_at_exit() {
    if (rt_) Statements::close_file(*rt_, *this);
    control_.state = state::closed;
}

std::uint16_t text_remove(runtime::Runtime& rt, TextFile& file) {
    return Statements::text_remove(rt, file);
}
std::uint16_t text_open(runtime::Runtime& rt, TextFile& file) {
    return Statements::text_open(rt, file);
}
std::uint16_t text_create(runtime::Runtime& rt, TextFile& file) {
    return Statements::text_create(rt, file);
}
std::uint16_t text_close(runtime::Runtime& rt, TextFile& file) {
    return Statements::text_close(rt, file);
}
std::uint16_t text_add(runtime::Runtime& rt, TextFile& file, std::optional<std::int32_t> length) {
    return Statements::text_add(rt, file, length);
}
std::uint16_t text_set(runtime::Runtime& rt, TextFile& file, std::optional<std::int32_t> pointer) {
    return Statements::text_set(rt, file, pointer);
}
std::uint16_t text_next(runtime::Runtime& rt, TextFile& file) {
    return Statements::text_next(rt, file);
}
// Get and put share one body for positioning and checks; the last argument picks the direction and
// the error for a position out of range.
std::uint16_t text_get(runtime::Runtime& rt, TextFile& file, std::optional<std::int32_t> pointer,
                       std::optional<std::int32_t> length) {
    return Statements::get_or_put(rt, file, pointer, length, false);
}
std::uint16_t text_put(runtime::Runtime& rt, TextFile& file, std::optional<std::int32_t> pointer,
                       std::optional<std::int32_t> length) {
    return Statements::get_or_put(rt, file, pointer, length, true);
}
std::uint16_t text_flush(runtime::Runtime& rt, TextFile& file) {
    return Statements::text_flush(rt, file);
}
std::uint16_t text_empty(runtime::Runtime& rt, TextFile& file) {
    return Statements::text_empty(rt, file);
}
std::uint16_t write_pending(runtime::Runtime& rt, TextFile& file) {
    return Statements::write_pending(rt, file);
}

// Counts from 1, as the statements take it: position 100 gives 101, which passed to text_get
// reaches the same record again.
std::int32_t text_pointer(const TextFile& file) {
    return static_cast<std::int32_t>(file.control().last_position + 1u);
}
// What it measures depends on the last statement: the file's size after an open, the bytes taken
// from the file after a read, the bytes stored or gathered after an add.
std::uint32_t text_bytes(const TextFile& file) {
    return file.control().last_length;
}
// A closed file counts as at its end, so a loop that runs until the end stops at once when the
// open failed.
int text_eof(const TextFile& file) {
    return (!file.is_open() || (file.control().flags & flag::at_end)) ? 1 : 0;
}

}  // namespace textfile
