// The options table: built-in entries, slot readers, case mapping, and
// OPTIONS.CTL found and loaded (or refused) through the file services.
#include "runtime/options.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace {

using runtime::OptionsTable;
using testing_support::TempDir;

// The file's table as its layout is documented, built without the code
// under test: offsets and widths of the slots a test rewrites, and the
// default texts at their places.
struct Slot {
    // The offset counts from the start of the table, so in a file built by options_file the same
    // byte lies 4 further on.
    std::size_t offset, width;
};
// The 256 weights come first, so the upper-case list starts at 256 and the lower-case list at 256
// + 51 = 307. The month names start at 406, after twelve abbreviations of 4 bytes from 358, and
// end at 406 + 12 * 13 = 562, where the action label begins.
constexpr Slot upper_letters{256, 51}, lower_letters{307, 51}, first_month_name{406, 13},
    action_label{562, 8}, answer_letters{1266, 4}, pm_mark{1356, 3};
// The last slot ends here: 1356 + 3 = 1359. The number is written out rather than taken from
// OptionsTable, so that a wrong size there shows in the byte comparison.
constexpr std::size_t table_size = 1359;

const char* const month_names[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
const char* const month_abbrevs[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// `text` at the start of the slot, zeros in the rest of it.
void put(std::vector<std::uint8_t>& table, Slot slot, std::string_view text) {
    // Every byte of the slot is written, so a shorter text also wipes the old one: "Januar" over
    // "January" needs the zero to lose the y. A text as long as the slot leaves no terminator, a
    // longer one is cut, and at() throws if the slot reaches past the table.
    for (std::size_t i = 0; i < slot.width; ++i)
        table.at(slot.offset + i) = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
}

std::vector<std::uint8_t> default_table() {
    std::vector<std::uint8_t> table(table_size, 0);
    // Each byte weighs its own value, so the built-in order is plain byte order.
    for (std::size_t b = 0; b < 256; ++b) table[b] = static_cast<std::uint8_t>(b);
    put(table, upper_letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    put(table, lower_letters, "abcdefghijklmnopqrstuvwxyz");
    for (std::size_t m = 0; m < 12; ++m) {
        // Abbreviations take 4 bytes each and names 13, so March (m = 2) goes to 358 + 8 = 366 and
        // 406 + 26 = 432.
        put(table, {358 + 4 * m, 4}, month_abbrevs[m]);
        put(table, {first_month_name.offset + 13 * m, 13}, month_names[m]);
    }
    // These slots follow each other without a gap, 562 + 8 = 570, 570 + 13 = 583 and so on up to
    // 1359. A changed width therefore moves every offset after it.
    const std::pair<Slot, std::string_view> texts[] = {
        {action_label, "Action:"},
        {{570, 13}, " during "},
        {{583, 11}, "read"},
        {{594, 11}, "write"},
        {{605, 26}, "Error on disk "},
        {{631, 41}, "Error on "},
        {{672, 50}, "General failure"},
        {{722, 50}, "Printer off-line"},
        {{772, 50}, "File allocation table"},
        {{822, 50}, "Memory image corrupt"},
        {{872, 50}, "Write to write protected disk"},
        {{922, 50}, "Device not ready"},
        {{972, 50}, "CRC data error"},
        {{1022, 50}, "Sector not found"},
        {{1072, 50}, "Printer out of paper"},
        {{1122, 36}, "(A)bort  - End this program!"},
        {{1158, 36}, "(I)gnore - Error is not important"},
        {{1194, 36}, "(R)etry  - After correcting error"},
        {{1230, 36}, "(F)ail   - Return error to program"},
        {answer_letters, "ARIF"},
        {{1270, 21}, "No help is available"},
        {{1291, 26}, "Help file cannot be found"},
        {{1317, 36}, "No help for this topic can be found"},
        {{1353, 3}, "AM"},
        {pm_mark, "PM"},
    };
    for (const auto& [slot, text] : texts) put(table, slot, text);
    return table;
}

TEST(OptionsTable, BuiltInEntries) {
    OptionsTable t;
    const std::vector<std::pair<std::size_t, std::string_view>> slots = {
        {OptionsTable::upper_offset, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {OptionsTable::lower_offset, "abcdefghijklmnopqrstuvwxyz"},
        {OptionsTable::action_label, "Action:"},
        {OptionsTable::operation_joiner, " during "},
        {OptionsTable::read_operation, "read"},
        {OptionsTable::write_operation, "write"},
        {OptionsTable::disk_heading, "Error on disk "},
        {OptionsTable::device_heading, "Error on "},
        {OptionsTable::general_failure, "General failure"},
        {OptionsTable::printer_failure, "Printer off-line"},
        {OptionsTable::fat_heading, "File allocation table"},
        {OptionsTable::fat_text, "Memory image corrupt"},
        {OptionsTable::failure_kind0, "Write to write protected disk"},
        {OptionsTable::failure_kind2, "Device not ready"},
        {OptionsTable::failure_kind4, "CRC data error"},
        {OptionsTable::failure_kind8, "Sector not found"},
        {OptionsTable::failure_kind9, "Printer out of paper"},
        {OptionsTable::abort_choice, "(A)bort  - End this program!"},
        {OptionsTable::ignore_choice, "(I)gnore - Error is not important"},
        {OptionsTable::retry_choice, "(R)etry  - After correcting error"},
        {OptionsTable::fail_choice, "(F)ail   - Return error to program"},
        {OptionsTable::answer_letters, "ARIF"},
        {OptionsTable::help_none, "No help is available"},
        {OptionsTable::help_no_file, "Help file cannot be found"},
        {OptionsTable::help_no_topic, "No help for this topic can be found"},
        {OptionsTable::am_mark, "AM"},
        {OptionsTable::pm_mark, "PM"},
    };
    for (auto [offset, text] : slots) EXPECT_EQ(t.text(offset), text) << "slot at " << offset;

    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(t.month_name(m), month_names[m - 1]);
        EXPECT_EQ(t.month_abbrev(m), month_abbrevs[m - 1]);
    }
    // Month numbers run from 1 to 12, and the neighbours on both sides must give empty text. Plain
    // offset arithmetic would read month 0's name from 393, among the abbreviations, and month
    // 13's abbreviation from 406, in January's name.
    EXPECT_EQ(t.month_name(0), "");
    EXPECT_EQ(t.month_abbrev(13), "");
    EXPECT_EQ(std::string(
                  {t.answer_letter(0), t.answer_letter(1), t.answer_letter(2), t.answer_letter(3)}),
              "ARIF");

    // ASSERT ends the test at the first wrong weight instead of reporting up to 256 of them.
    for (int b = 0; b < 256; ++b) ASSERT_EQ(t.weight(static_cast<std::uint8_t>(b)), b);
    // Built-in weights do not count as a loaded collation; the file tests below show what turns
    // the flag on.
    EXPECT_FALSE(t.collation_loaded());
    // The table is what a file would hold, byte for byte: zeros after each text.
    EXPECT_EQ(std::vector<std::uint8_t>(t.bytes().begin(), t.bytes().end()), default_table());
}

TEST(OptionsTable, EnglishCaseMapping) {
    OptionsTable t;
    EXPECT_EQ(t.to_upper('a'), 'A');
    EXPECT_EQ(t.to_upper('z'), 'Z');
    EXPECT_EQ(t.to_upper('A'), 'A');
    EXPECT_EQ(t.to_lower('Q'), 'q');
    EXPECT_EQ(t.to_upper(0x84), 0x84) << "bytes outside the lists keep their case";
    // '{' is the byte right after 'z', so this catches a letter range that is one too long.
    EXPECT_EQ(t.to_upper('{'), '{');
    EXPECT_TRUE(t.is_letter('m'));
    EXPECT_TRUE(t.is_letter('M'));
    EXPECT_FALSE(t.is_letter('5'));
    // Zeros fill the unused rest of both letter lists, so a search through the whole slot would
    // take 0 for a letter.
    EXPECT_FALSE(t.is_letter(0));
    EXPECT_EQ(t.upper("c:\\list\\dbase.dat"), "C:\\LIST\\DBASE.DAT");
    // The result is the rest of the text from its first letter on, not the letter alone; without
    // any letter it is empty.
    EXPECT_EQ(t.skip_to_letter(" 12-mar-04"), "mar-04");
    EXPECT_EQ(t.skip_to_letter("12/03/04"), "");
    EXPECT_EQ(t.skip_to_letter(""), "");
}

// File bytes: signature, zero word, then `table` (possibly short).
std::vector<std::uint8_t> options_file(std::span<const std::uint8_t> table,
                                       std::uint16_t first = 0xA786, std::uint16_t second = 0) {
    // Both header words are stored low byte first, so 0xA786 becomes the bytes 86 A7. The 4 header
    // bytes put byte n of the table at n + 4 in the file.
    std::vector<std::uint8_t> out(4 + table.size());
    out[0] = static_cast<std::uint8_t>(first & 0xFF);
    out[1] = static_cast<std::uint8_t>(first >> 8);
    out[2] = static_cast<std::uint8_t>(second & 0xFF);
    out[3] = static_cast<std::uint8_t>(second >> 8);
    std::copy(table.begin(), table.end(), out.begin() + 4);
    return out;
}

// Three slots are filled to their last byte, so only the width can end the reading. Without that
// limit the action label would run on into " during " and the first month into "February".
TEST(OptionsTable, SlotsWithoutTerminatorStopAtTheirWidth) {
    auto table = default_table();
    put(table, action_label, "Aktion:!");           // 8 of 8, no zero
    put(table, first_month_name, "Januarxxxxxxx");  // 13 of 13
    put(table, pm_mark, "PMX");                     // the table's last byte
    OptionsTable t;
    ASSERT_TRUE(runtime::apply_options_file(options_file(table), t));
    EXPECT_EQ(t.text(OptionsTable::action_label), "Aktion:!");
    EXPECT_EQ(t.text(OptionsTable::operation_joiner), " during ");
    EXPECT_EQ(t.month_name(1), "Januarxxxxxxx");
    EXPECT_EQ(t.month_name(2), "February");
    EXPECT_EQ(t.text(OptionsTable::pm_mark), "PMX");
    // The size is the offset just past the last byte, and reading there must give empty text.
    EXPECT_EQ(t.text(OptionsTable::size), "");
}

// Letters are partners by position in the two lists. With "ABC" and "abcde", 'c' at position 2
// maps to 'C', but 'd' at position 3 has no partner and maps to itself. It is still a letter,
// because being in either list is enough.
TEST(OptionsTable, LetterListsPairOnlyUpToTheShorterList) {
    struct Case {
        std::string_view upper, lower;
        std::uint8_t byte, expect_upper, expect_lower;
        bool letter;
    };
    const std::vector<Case> cases = {
        // lower list longer: 'd' and 'e' are letters without an upper-case partner
        {"ABC", "abcde", 'd', 'd', 'd', true},
        {"ABC", "abcde", 'c', 'C', 'c', true},
        // upper list longer: 'E' has no lower-case partner
        {"ABCDE", "abc", 'E', 'E', 'E', true},
        {"ABCDE", "abc", 'B', 'B', 'b', true},
        // an empty list: no case mapping at all, but the other list's letters stay letters
        {"", "abc", 'a', 'a', 'a', true},
        {"XYZ", "xyz", 'a', 'a', 'a', false},
        // a byte in both lists maps by its first position
        {"\x8e\x99", "\x84\x94", 0x84, 0x8e, 0x84, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.upper) + "/" + std::string(c.lower) + " byte " +
                     std::to_string(c.byte));
        // Each case starts from a fresh table, and put() zeroes the rest of the slot, so each list
        // is exactly as long as the case says.
        auto table = default_table();
        put(table, upper_letters, c.upper);
        put(table, lower_letters, c.lower);
        OptionsTable t;
        ASSERT_TRUE(runtime::apply_options_file(options_file(table), t));
        EXPECT_EQ(t.to_upper(c.byte), c.expect_upper);
        EXPECT_EQ(t.to_lower(c.byte), c.expect_lower);
        EXPECT_EQ(t.is_letter(c.byte), c.letter);
    }
}

TEST(OptionsTable, LetterListWithoutTerminatorHoldsFiftyLetters) {
    auto table = default_table();
    std::string ups(51, 'A'), lows(51, 'a');
    // The lists cover 0x80 to 0xB2 and 0xC0 to 0xF2. They do not overlap, so no byte can be found
    // in the wrong list.
    for (int i = 0; i < 51; ++i) {
        ups[i] = static_cast<char>(0x80 + i);
        lows[i] = static_cast<char>(0xC0 + i);
    }
    put(table, upper_letters, ups);
    put(table, lower_letters, lows);
    OptionsTable t;
    ASSERT_TRUE(runtime::apply_options_file(options_file(table), t));
    // Position 49 is the last one that counts: 0xF1 maps to 0xB1, while 0xF2 at position 50 is no
    // letter and maps to itself.
    EXPECT_EQ(t.to_upper(0xC0 + 49), 0x80 + 49);
    EXPECT_FALSE(t.is_letter(0xC0 + 50)) << "the 51st byte is the terminator's place";
    EXPECT_EQ(t.to_upper(0xC0 + 50), 0xC0 + 50);
    // A result of 0 would mean that a terminator or filler byte had been taken for a letter's
    // partner.
    for (int b = 1; b < 256; ++b) ASSERT_NE(t.to_upper(static_cast<std::uint8_t>(b)), 0);
}

// --- OPTIONS.CTL through the file services ---

class OptionsFile : public ::testing::Test {
  protected:
    // The current directory of the file services that load() sets up.
    TempDir dir;
    // Each test gets a fresh fixture and so a built-in table. Within one test the table carries
    // over from load to load, so a test that loads repeatedly has to reset it.
    OptionsTable table;

    void write_file(const TempDir& where, const std::vector<std::uint8_t>& bytes) {
        where.write("OPTIONS.CTL", std::string(bytes.begin(), bytes.end()));
    }
    // Builds new file services on every call, so the search path given here holds for this one
    // load.
    void load(std::string search_path = "") {
        auto settings = platform::Settings::defaults(dir.path());
        settings.search_path = std::move(search_path);
        platform::DosFiles dos(std::move(settings));
        runtime::load_options(dos, table);
    }
};

// Differs from the built-in table in three places that the tests probe to see which table is in
// force: lower-case weights, the first month and the answer letters.
std::vector<std::uint8_t> german_table() {
    auto table = default_table();
    // Lower-case letters get the weight of their capitals, 'a' (97) the value 65, so both cases
    // sort alike.
    for (int b = 'a'; b <= 'z'; ++b)
        table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b - 32);
    put(table, first_month_name, "Januar");
    put(table, answer_letters, "BWIF");
    return table;
}

TEST_F(OptionsFile, AbsentLeavesTheBuiltInTable) {
    load();
    EXPECT_FALSE(table.collation_loaded());
    EXPECT_EQ(table.month_name(1), "January");
    EXPECT_EQ(table.answer_letter(0), 'A');
}

TEST_F(OptionsFile, ValidFileReplacesTheTableAndSwitchesCollationOn) {
    write_file(dir, options_file(german_table()));
    load();
    EXPECT_TRUE(table.collation_loaded());
    EXPECT_EQ(table.weight('a'), 'A');
    EXPECT_EQ(table.month_name(1), "Januar");
    EXPECT_EQ(table.answer_letter(0), 'B');
    EXPECT_EQ(table.answer_letter(1), 'W');
}

// The weights here equal the built-in ones, so the flag must come from having read a complete
// table, not from a difference in content.
TEST_F(OptionsFile, BuiltInTableFromFileStillSwitchesCollationOn) {
    write_file(dir, options_file(default_table()));
    load();
    EXPECT_TRUE(table.collation_loaded());
    EXPECT_EQ(table.weight('a'), 'a');
}

TEST_F(OptionsFile, BytesAfterTheTableAreNotRead) {
    auto bytes = options_file(german_table());
    // The PM mark is the last slot, so its text would be the first to show an overrun into the
    // 0xFF bytes.
    bytes.resize(bytes.size() + 500, 0xFF);
    write_file(dir, bytes);
    load();
    EXPECT_TRUE(table.collation_loaded());
    EXPECT_EQ(table.text(OptionsTable::pm_mark), "PM");
}

TEST_F(OptionsFile, ShortTableReplacesOnlyWhatItHolds) {
    std::vector<std::uint8_t> first100(100);
    // Weights count down from 99, so byte 0 gets 99 and byte 99 gets 0. Byte 100 is the first one
    // the file does not hold and keeps its own value.
    for (std::size_t i = 0; i < first100.size(); ++i)
        first100[i] = static_cast<std::uint8_t>(99 - i);
    write_file(dir, options_file(first100));
    load();
    // The weights have changed, yet the flag stays off, because the file did not hold the whole
    // table.
    EXPECT_FALSE(table.collation_loaded());
    EXPECT_EQ(table.weight(0), 99);
    EXPECT_EQ(table.weight(99), 0);
    EXPECT_EQ(table.weight(100), 100);
    EXPECT_EQ(table.month_name(12), "December");
    EXPECT_EQ(table.to_upper('q'), 'Q');
}

TEST_F(OptionsFile, WrongHeaderIsIgnoredEntirely) {
    // Uses the German table so that a file accepted by mistake shows as "Januar" and as a changed
    // weight.
    auto table_bytes = german_table();
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {"bad signature", options_file(table_bytes, 0xA787)},
        {"signature bytes swapped", options_file(table_bytes, 0x86A7)},
        {"second word not 0", options_file(table_bytes, 0xA786, 1)},
        {"three bytes", {0x86, 0xA7, 0x00}},
        {"empty", {}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Puts the built-in table back, so that a table let in by one case cannot fail the next.
        table = OptionsTable();
        write_file(dir, bytes);
        load();
        EXPECT_FALSE(table.collation_loaded());
        EXPECT_EQ(table.month_name(1), "January");
        EXPECT_EQ(table.weight('a'), 'a');
    }
}

TEST_F(OptionsFile, FoundThroughPathWhenNotInTheCurrentDirectory) {
    TempDir elsewhere;
    write_file(elsewhere, options_file(german_table()));
    // The search has to get past a missing directory and the empty entry between the two colons,
    // and cope with the slash at the end of the last one.
    load("/no/such/dir::" + elsewhere.path() + "/");
    EXPECT_TRUE(table.collation_loaded());
    EXPECT_EQ(table.month_name(1), "Januar");
}

TEST_F(OptionsFile, PathDirectoriesReachedThroughTheirDriveMapping) {
    TempDir uncovered, elsewhere;
    std::filesystem::create_directory(elsewhere.file("sub"));
    write_file(uncovered, options_file(default_table(), 0xA786, 7));  // no drive reaches it
    elsewhere.write("sub/OPTIONS.CTL", [] {
        auto bytes = options_file(german_table());
        return std::string(bytes.begin(), bytes.end());
    }());
    auto settings = platform::Settings::defaults(dir.path());
    // Drops the default drives and maps only C and D, which leaves the first directory on the path
    // without a drive. Its file has a bad second word, and the first file found is final, so if
    // the search did reach it the month would stay "January".
    settings.drive_roots.fill(std::nullopt);
    settings.drive_roots['C' - 'A'] = dir.path();
    settings.drive_roots['D' - 'A'] = elsewhere.path();
    settings.search_path = uncovered.path() + ":" + elsewhere.path() + "/sub//";
    platform::DosFiles dos(std::move(settings));
    runtime::load_options(dos, table);
    EXPECT_TRUE(table.collation_loaded());
    EXPECT_EQ(table.month_name(1), "Januar");
}

// The search ends at the first file that exists, and a refused header does not send it on: the
// good file in the second directory is never tried.
TEST_F(OptionsFile, FirstFileOnPathIsTheOneUsedEvenWhenRefused) {
    TempDir first, second;
    write_file(first, options_file(german_table(), 0xA786, 7));
    write_file(second, options_file(german_table()));
    load(first.path() + ":" + second.path());
    EXPECT_FALSE(table.collation_loaded());
    EXPECT_EQ(table.month_name(1), "January");
}

TEST_F(OptionsFile, CurrentDirectoryComesBeforePath) {
    TempDir elsewhere;
    write_file(elsewhere, options_file(german_table()));
    auto mine = default_table();
    // A name found in neither the built-in nor the German table, so the result tells which file
    // was loaded, if any.
    put(mine, first_month_name, "Janvier");
    write_file(dir, options_file(mine));
    load(elsewhere.path());
    EXPECT_EQ(table.month_name(1), "Janvier");
}

}  // namespace
