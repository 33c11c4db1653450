// Transaction log rollback.
//
// Log format (DATA.LOG beside DATA.DAT; written by a program that changes
// the file, before it changes anything; this system writes none):
//
//   offset 0, 81 bytes   data file header bytes 4..84 as they stood on disk
//                        before the transaction (enciphered when the file
//                        is owner-protected, exactly as stored)
//   then, to the end     before-images, one per record slot about to be
//                        changed or added:
//                          4 bytes            record number (from 1, LE)
//                          record length      the whole slot as it stood
//                                             (record header and data)
//
// An image of a slot that did not exist yet holds a deleted record header
// and zero bytes. A trailing image cut short was still being written when
// the writer stopped, so its slot had not been touched: it is skipped.
//
// A log is only taken when all of it can be checked first: the header copy,
// completed with the file's signature and attributes (a transaction changes
// neither), passes the header check and describes the same layout as the
// file (so the images are placed as they were taken); the images are as
// long as the declared record; every record number lies between 1 and the
// larger of the two record counts, the file's and the copy's (added slots
// lie beyond the copy's count, and a rollback never reaches further). A
// log that fails any of this is damage, not a transaction: it is kept as
// it is and nothing of it is written.
//
// Rolling back writes the images back last one first (the earliest image
// of a slot logged twice is the one that stays), then the header copy, and
// commits the file. The log is removed afterwards: left in place it would
// be rolled back again over records written later.
#include "datafile/rollback.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "datafile/path.h"
#include "platform/little_endian.h"

namespace datafile {

namespace {

[[noreturn]] void os_halt(runtime::Runtime& rt, const std::string& path) {
    auto& dos = rt.dos();
    std::uint16_t code = dos.last_error() ? dos.last_error() : runtime::error::disk_full;
    rt.halt(code, path + " :" + std::to_string(dos.extended_error()));
}

void write_at(runtime::Runtime& rt, platform::Handle h, std::uint64_t at,
              std::span<const std::uint8_t> bytes, const std::string& path) {
    std::uint64_t pos = 0;
    std::size_t written = 0;
    if (rt.dos().seek(h, static_cast<std::int64_t>(at), platform::SeekFrom::start, pos) != 0)
        os_halt(rt, path);
    if (rt.dos().write(h, bytes, written) != 0 || written != bytes.size()) os_halt(rt, path);
}

bool log_exists(runtime::Runtime& rt, const std::string& log) {
    platform::FindResult found;
    if (rt.dos().find_first(log, platform::attr_hidden | platform::attr_system, found) != 0)
        return false;
    return (found.attributes & platform::attr_directory) == 0;
}

// The header the copy restores, when it passes the checks above.
std::optional<DataFileHeader> logged_header(std::span<const std::uint8_t> copy,
                                            const LoggedFile& file) {
    DataFileHeader completed;
    completed.attributes = file.header.attributes;
    auto b = encode_data_file_header(completed);
    std::copy_n(copy.begin(), log_header_size, b.begin() + log_header_from);
    if (check_data_file_header(b, file.declared_attributes, file.key) != 0) return std::nullopt;
    const DataFileHeader logged = decode_data_file_header(b);
    const DataFileHeader& now = file.header;
    const bool same_layout =
        logged.record_length == now.record_length && logged.data_offset == now.data_offset &&
        logged.key_count == now.key_count && logged.field_count == now.field_count &&
        logged.picture_count == now.picture_count && logged.array_count == now.array_count &&
        logged.memo_length == now.memo_length;
    if (!same_layout) return std::nullopt;
    return logged;
}

// Offsets of the whole images in the log, or nothing when one fails its checks.
std::optional<std::vector<std::size_t>> checked_images(std::span<const std::uint8_t> log,
                                                       const LoggedFile& file,
                                                       const DataFileHeader& logged) {
    const std::size_t slot = file.header.record_length;
    if (slot != file.declared_record_length || slot < RecordHeader::size) return std::nullopt;
    const std::uint32_t highest = std::max(file.header.record_count, logged.record_count);
    std::vector<std::size_t> images;
    for (std::size_t at = log_header_size; at + 4 + slot <= log.size(); at += 4 + slot) {
        const std::uint32_t n = platform::decode_u32le_at(log, at);
        if (n == 0 || n > highest) return std::nullopt;
        images.push_back(at);
    }
    return images;
}

}  // namespace

LogOutcome roll_back_log(runtime::Runtime& rt, const std::string& data_path, platform::Handle data,
                         const LoggedFile& file) {
    auto& dos = rt.dos();
    const std::string log = with_extension(data_path, ".LOG");
    if (!log_exists(rt, log)) return LogOutcome::none;
    const std::uint8_t mode = platform::access_read_write | platform::share_deny_all;
    platform::Handle h = 0;
    if (dos.open(log, mode, h) != 0) return LogOutcome::busy;

    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65024];
    while (true) {
        std::size_t got = 0;
        if (dos.read(h, chunk, got) != 0) {
            dos.close(h);
            os_halt(rt, log);
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) break;
    }
    if (bytes.size() < log_header_size) {
        dos.close(h);
        return LogOutcome::ignored;
    }

    const auto logged = logged_header(bytes, file);
    const auto images = logged ? checked_images(bytes, file, *logged) : std::nullopt;
    if (!images) {
        dos.close(h);
        return LogOutcome::unusable;
    }
    const std::size_t slot = file.header.record_length;
    for (auto it = images->rbegin(); it != images->rend(); ++it) {
        const std::uint32_t n = platform::decode_u32le_at(bytes, *it);
        const std::uint64_t at =
            file.header.data_offset + (static_cast<std::uint64_t>(n) - 1) * slot;
        write_at(rt, data, at, std::span(bytes).subspan(*it + 4, slot), data_path);
    }
    write_at(rt, data, log_header_from, std::span(bytes).first(log_header_size), data_path);
    dos.commit(data);
    dos.close(h);
    dos.remove(log);
    return LogOutcome::rolled_back;
}

}  // namespace datafile
