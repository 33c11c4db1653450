// The list reader against the data-file layer: every slot, memo and key
// value as NEXT gives them, plain and enciphered, across scan blocks; and
// the sharing codes against other programs' openings.
#include "kavlist/list_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/datafile.h"
#include "mklist/mklist.h"
#include "platform/syscalls.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

// Works on a copy, so the shared declaration stays plain. Fields and keys are the same, which lets
// one record set be written and compared under both.
datafile::DataFileDeclaration enciphered_declaration() {
    datafile::DataFileDeclaration d = datafile::dbase_declaration();
    d.file_name = "CIPHER.DAT";
    d.attributes |= datafile::attr::owner_protected | datafile::attr::enciphered;
    d.owner = "OWNER";
    return d;
}

// Reads `decl` in `dir` both ways and compares every live record, its memo
// and its key values; gives the number of live records.
std::size_t compare_with_next(const TempDir& dir, const datafile::DataFileDeclaration& decl,
                              const mklist::RecordSet& set) {
    auto rt = testing_support::make_runtime(dir.path());
    datafile::DataFile file(decl);
    datafile::OpenPolicy reading;
    reading.read_only = true;  // as kav2csv reads, which lets the reader in beside it
    file.set_policy(reading);
    EXPECT_EQ(datafile::OPEN(*rt, file), 0);
    // Has to come before the first NEXT: it puts the runtime at the start of the file, so that
    // NEXT and the scan walk the records side by side.
    EXPECT_EQ(datafile::SET(*rt, file), 0);

    kavlist::ListDirectory list(dir.path());
    kavlist::ListFile reader(list, decl);
    std::string error;
    EXPECT_EQ(reader.open(kavlist::Sharing::read_deny_write, error), kavlist::OpenStatus::opened)
        << error;
    EXPECT_TRUE(reader.header_faults().empty());
    // Deleted slots count too, as they keep their place in the file.
    EXPECT_EQ(reader.whole_slots(), set.size());
    kavlist::MemoChain memo;
    std::vector<std::uint8_t> value;
    std::size_t live = 0;
    std::uint32_t expected = 1;
    const bool scanned = reader.scan(
        [&](const kavlist::Slot& s) {
            // The scan has to give each slot once, in file order and numbered from 1, while the
            // record set counts from 0.
            EXPECT_EQ(s.number, expected++);
            const std::size_t i = s.number - 1;
            EXPECT_EQ(s.header.deleted(), set.deleted(i)) << s.number;
            EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), set.data(i).begin())) << s.number;
            // Leaves before NEXT is called, because NEXT passes over deleted records. With slot 3
            // deleted the scan gives 1, 2, 3, 4 and NEXT gives 1, 2, 4; a call here would put the
            // two out of step.
            if (s.header.deleted()) return true;
            ++live;
            EXPECT_EQ(datafile::NEXT(*rt, file), 0);
            EXPECT_EQ(file.last_record_read(), s.number);
            // The memo is found through the link in the slot's header, so a wrongly deciphered
            // link shows up as a problem or as other text.
            reader.read_memo(s.header.link, memo);
            EXPECT_EQ(memo.problem, kavlist::MemoChain::Problem::none) << s.number;
            EXPECT_TRUE(std::equal(memo.text.begin(), memo.text.end(), file.memo().begin()))
                << s.number;
            // Keys are numbered from 1 in both layers. The buffer is set to the key's length
            // before the reader fills it, and the comparison takes in both ends, so a difference
            // in length fails as well.
            for (int k = 1; k <= static_cast<int>(decl.keys.size()); ++k) {
                value.assign(reader.key_length(k), 0);
                reader.key_value(k, s.data, value);
                const auto next = file.key_value(k);
                EXPECT_TRUE(std::equal(value.begin(), value.end(), next.begin(), next.end()))
                    << s.number << " key " << k;
            }
            // Ends the scan at the first record that fails, which spares the log thousands of
            // repeats. The scan then returns false, so the check on scanned fails along with it.
            return !::testing::Test::HasFailure();
        },
        error);
    EXPECT_TRUE(scanned) << error;
    // After the last slot NEXT must have nothing left either, or the scan has missed records at
    // the end.
    EXPECT_EQ(datafile::NEXT(*rt, file), runtime::error::record_not_available);
    datafile::CLOSE(*rt, file);
    return live;
}

TEST(ListReader, GivesWhatNextGivesPlainAndEnciphered) {
    // Over 1 MiB of records, so the scan crosses blocks.
    const mklist::RecordSet set = mklist::synthetic_list(6000, 3);
    const auto cipher = enciphered_declaration();
    for (const auto* decl : {&datafile::dbase_declaration(), &cipher}) {
        SCOPED_TRACE(decl->file_name);
        const TempDir dir;
        std::string error;
        ASSERT_TRUE(mklist::write_files(dir.path(), *decl, set, {}, error)) << error;
        std::size_t deleted = 0;
        for (std::size_t i = 0; i < set.size(); ++i) deleted += set.deleted(i);
        // Makes sure that the sample has deleted records, without which the path that skips them
        // would go untried.
        ASSERT_GT(deleted, 0u);
        EXPECT_EQ(compare_with_next(dir, *decl, set), set.size() - deleted);
    }
}

TEST(ListReader, StopsWhenTheVisitSaysSo) {
    const TempDir dir;
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(50, 1),
                                   mklist::system_records(), {}, error))
        << error;
    kavlist::ListDirectory list(dir.path());
    kavlist::ListFile reader(list, datafile::dbase_declaration());
    ASSERT_EQ(reader.open(kavlist::Sharing::read_deny_write, error), kavlist::OpenStatus::opened);
    int seen = 0;
    // The visit answers true for slots 1 to 9 and false at the tenth, so exactly ten are seen out
    // of 50. A scan that was stopped returns false, the same as one that failed.
    EXPECT_FALSE(reader.scan([&](const kavlist::Slot&) { return ++seen < 10; }, error));
    EXPECT_EQ(seen, 10);
}

// What a second opening of DBASE.DAT meets while another program holds it
// in the given mode (kav2csv: read deny-write; kav2fx: read/write deny-write).
TEST(ListReader, OpensAsTheSharingRulesAllow) {
    const TempDir dir;
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(5, 1),
                                   mklist::system_records(), {}, error))
        << error;
    constexpr std::uint8_t reading = platform::access_read | platform::share_deny_write;
    constexpr std::uint8_t writing = platform::access_read_write | platform::share_deny_write;
    struct Case {
        std::uint8_t held;
        kavlist::Sharing asked;
        kavlist::OpenStatus result;
    };
    // Two readers that both deny writing get along. A holder with write access clashes with the
    // reader's deny-write, and deny-all clashes with a holder of either kind.
    const Case cases[] = {
        {reading, kavlist::Sharing::read_deny_write, kavlist::OpenStatus::opened},
        {writing, kavlist::Sharing::read_deny_write, kavlist::OpenStatus::in_use},
        {reading, kavlist::Sharing::read_write_deny_all, kavlist::OpenStatus::in_use},
        {writing, kavlist::Sharing::read_write_deny_all, kavlist::OpenStatus::in_use},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.held) * 10 + static_cast<int>(c.asked));
        // A DosFiles of its own stands for the other program, with its own handles, new for each
        // case.
        platform::DosFiles other(platform::Settings::defaults(dir.path()));
        platform::Handle h = 0;
        ASSERT_EQ(other.open("DBASE.DAT", c.held, h), 0);
        kavlist::ListDirectory list(dir.path());
        kavlist::ListFile reader(list, datafile::dbase_declaration());
        error.clear();
        EXPECT_EQ(reader.open(c.asked, error), c.result);
        if (c.result == kavlist::OpenStatus::in_use) {
            EXPECT_EQ(error, kavlist::in_use_text);
        }
        // Let go before the next case, which would otherwise meet this holder as well as its own.
        other.close(h);
    }
    // Held deny-all by kavlist, the list keeps a reading export out.
    kavlist::ListDirectory list(dir.path());
    // The other way round: here the list reader holds the file first and the DOS layer comes
    // second.
    kavlist::ListFile holder(list, datafile::dbase_declaration());
    ASSERT_EQ(holder.open(kavlist::Sharing::read_write_deny_all, error),
              kavlist::OpenStatus::opened);
    platform::DosFiles other(platform::Settings::defaults(dir.path()));
    platform::Handle h = 0;
    // The open itself answers with the general "access denied"; only the extended error tells that
    // sharing was the cause.
    EXPECT_EQ(other.open("DBASE.DAT", reading, h), platform::dos_error::access_denied);
    EXPECT_EQ(other.extended_error(), platform::dos_error::sharing_violation);
}

// Which header faults refuse the file (as OPEN would) and which a reader
// gets past, on an owner-protected file whose header is enciphered.
TEST(ListReader, TellsWhichHeaderFaultsRefuse) {
    const auto decl = enciphered_declaration();
    struct Case {
        const char* name;
        std::size_t at;  // a stored header byte to flip
        std::string where;
        bool refuses;
    };
    // An empty where marks the sound file, whose at is not used. The other two each have one
    // stored byte changed, outside and inside the enciphered part.
    const Case cases[] = {
        {"sound", 0, "", false},
        {"checksum", 84, "checksum", true},  // byte 84 is stored plain
        {"signature", 1, "signature", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::string error;
        ASSERT_TRUE(mklist::write_files(dir.path(), decl, mklist::synthetic_list(3, 1), {}, error))
            << error;
        if (!c.where.empty()) {
            std::string bytes = dir.read("CIPHER.DAT");
            // Flipping one bit is sure to change the byte, whatever the cipher has made of it.
            bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x40);
            dir.write("CIPHER.DAT", bytes);
        }
        kavlist::ListDirectory list(dir.path());
        kavlist::ListFile reader(list, decl);
        // Opening succeeds even on a damaged header. The faults are asked for afterwards, and the
        // caller decides with refused whether to go on.
        ASSERT_EQ(reader.open(kavlist::Sharing::read_deny_write, error),
                  kavlist::OpenStatus::opened);
        const auto faults = reader.header_faults();
        EXPECT_EQ(kavlist::ListFile::refused(faults), c.refuses);
        if (c.where.empty()) {
            EXPECT_TRUE(faults.empty());
            EXPECT_EQ(reader.header().record_count, 3u);  // deciphered
        } else {
            ASSERT_FALSE(faults.empty());
            // Only the first fault is looked at, as one changed byte may cause more than one.
            EXPECT_EQ(faults[0].where, c.where);
        }
    }
}

// A left-over lock and busy mark are told, but do not refuse the file.
TEST(ListReader, GetsPastALeftOverLock) {
    const TempDir dir;
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(3, 1),
                                   mklist::system_records(), {}, error))
        << error;
    std::string bytes = dir.read("DBASE.DAT");
    // Sets the lowest bit and keeps the others. This byte and byte 71 are changed separately and
    // each has to give a fault of its own, hence the two expected below.
    bytes[2] = static_cast<char>(bytes[2] | 1);
    bytes[71] = 9;
    dir.write("DBASE.DAT", bytes);
    kavlist::ListDirectory list(dir.path());
    kavlist::ListFile reader(list, datafile::dbase_declaration());
    ASSERT_EQ(reader.open(kavlist::Sharing::read_deny_write, error), kavlist::OpenStatus::opened);
    const auto faults = reader.header_faults();
    EXPECT_EQ(faults.size(), 2u);
    EXPECT_FALSE(kavlist::ListFile::refused(faults));
}

// Reading on from the window reads whole blocks; reads scattered over the
// file read a few KiB each, not a block each. Either way the bytes are the file's.
TEST(ListReader, ReadsAheadOnlyWhereTheReadsGoOn) {
    const TempDir dir;
    // 4 MiB read in pieces of 512 bytes makes 8192 reads, through a window of 1 MiB.
    constexpr std::size_t size = 4u << 20, block = 1u << 20, piece = 512;
    std::string bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes, so every piece would look the same. The i / 251 term
    // shifts it: byte 0 is 0 and byte 512 is 2, so data from a wrong place shows.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    dir.write("DATA.BIN", bytes);
    auto calls = std::make_shared<platform::SysCalls>(*platform::real_syscalls());
    auto read_bytes = std::make_shared<std::size_t>(0);
    // The capture takes the real read before the assignment replaces it. Only results above zero
    // are added, which leaves out errors and the end of the file.
    calls->read = [read = calls->read, read_bytes](int fd, void* b, size_t n) {
        const ssize_t got = read(fd, b, n);
        if (got > 0) *read_bytes += static_cast<std::size_t>(got);
        return got;
    };
    kavlist::ListDirectory list(dir.path(), calls);
    kavlist::OpenedFile file;
    std::string error;
    ASSERT_EQ(file.open(list, "DATA.BIN", kavlist::Sharing::read_deny_write, error),
              kavlist::OpenStatus::opened);
    kavlist::BlockReader reader(file, block);
    std::array<std::uint8_t, piece> out{};
    // Each ASSERT leaves only this lambda, so the loops below go on after a failed read.
    const auto read_at = [&](std::size_t at) {
        std::size_t got = 0;
        ASSERT_TRUE(reader.read(at, out, got, error)) << error;
        ASSERT_EQ(got, piece);
        EXPECT_EQ(std::memcmp(out.data(), bytes.data() + at, piece), 0) << at;
    };
    for (std::size_t at = 0; at < size; at += piece) read_at(at);
    // The file once over, with one block to spare. A reader that fetched a block for each piece
    // would read 8192 MiB.
    EXPECT_LE(*read_bytes, size + block);
    *read_bytes = 0;
    constexpr std::size_t scattered = 200;
    // Steps backwards from the end, so no read goes on from the one before. The last is at 4193792
    // - 199 * 20011 = 211603, still inside the file, so the unsigned sum does not wrap.
    for (std::size_t i = 0; i < scattered; ++i) read_at(size - piece - i * 20011);
    // 200 * 4096 is 819200 bytes in all, less than a single block of 1048576.
    EXPECT_LE(*read_bytes, scattered * 4096);
}

TEST(ListReader, NamesAMissingFile) {
    const TempDir dir;
    kavlist::ListDirectory list(dir.path());
    kavlist::ListFile reader(list, datafile::dbase_declaration());
    std::string error;
    // A missing file has a status of its own, apart from one in use, and the error gives the full
    // path.
    EXPECT_EQ(reader.open(kavlist::Sharing::read_deny_write, error), kavlist::OpenStatus::missing);
    EXPECT_EQ(error, dir.path() + "/DBASE.DAT: not found");
}

}  // namespace
