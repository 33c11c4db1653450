// OPEN and CLOSE: path forming, every check of the opening with its error
// or halt, the read-only fallback, the bit-7 rewrite and the registry.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace datafile;
using dftest::ListTest;

constexpr std::size_t header_size = DataFileHeader::size;
// Byte 517: the 85 header bytes and 16 field descriptions of 27 bytes come first. The damage cases
// add their offsets to it, with the next key description 25 bytes further on.
constexpr std::size_t key_descriptions_at = header_size + 16 * 27;  // DBASE key 1

// Starts each test with a list of three records and two unopened DataFile objects. The tests
// damage the files on disk, open them, and then look at the result code or the halt, the state of
// the object and the registry. OPEN returns many failures as codes, while SET and GET open a file
// on demand and turn the same failures into halts.
class OpenTest : public ListTest {
  protected:
    void SetUp() override { dftest::write_list(dir, dftest::small_list(3)); }
    DataFile dbase{dbase_declaration()};
    DataFile system{system_declaration()};

    bool ends_with(const std::string& s, const std::string& tail) {
        // The length is compared first, because the subtraction is unsigned and would wrap for a
        // string shorter than the tail.
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
};

TEST_F(OpenTest, OpensWithMemoAndKeysRegisteredAndClosesTwice) {
    EXPECT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(dbase.open_state(), 1);
    EXPECT_TRUE(ends_with(dbase.path(), "\\DBASE.DAT")) << dbase.path();
    EXPECT_EQ(dbase.path().substr(0, 2), "C:");
    // Registration follows the order of opening: entry 0 is the data file, entry 1 the memo file
    // and entries 2 to 9 the keys, so K08 is entry 9.
    ASSERT_EQ(registered(), 10u);  // .DAT, .MEM, .K01 to .K08
    const auto& e = rt->registry().entries();
    EXPECT_EQ(e[0].kind, runtime::FileKind::FILE);
    EXPECT_EQ(e[1].kind, runtime::FileKind::MEMO);
    EXPECT_TRUE(ends_with(e[1].path, "\\DBASE.MEM"));
    EXPECT_TRUE(ends_with(e[9].path, "\\DBASE.K08"));
    EXPECT_EQ(e[0].owner->dump_flags(), "O  ");
    EXPECT_EQ(dbase.header().record_count, 3u);
    EXPECT_EQ(dbase.keys()[1].header.entry_size, 11);

    EXPECT_EQ(CLOSE(*rt, dbase), 0);
    EXPECT_EQ(registered(), 0u);
    EXPECT_EQ(dbase.open_state(), 0);
    // Closing a file that is not open returns 37 and does no harm to the rest. The code is also
    // kept in the runtime, where error() finds it.
    EXPECT_EQ(CLOSE(*rt, dbase), 37);
    EXPECT_EQ(rt->error(), 37);
}

TEST_F(OpenTest, SecondOpenGives51AndKeepsTheFirst) {
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(OPEN(*rt, dbase), 51);
    EXPECT_TRUE(dbase.is_open());
    EXPECT_EQ(registered(), 10u);
    // The same path through another declaration object: refused, first kept.
    DataFile again(dbase_declaration());
    // The registry goes by path, so a second object for the same file is refused although that
    // object itself was not open. The ten entries of the first stay.
    EXPECT_EQ(OPEN(*rt, again), 51);
    EXPECT_FALSE(again.is_open());
    EXPECT_EQ(registered(), 10u);
    SET(*rt, dbase);
    // Reading a record proves that the first opening is still usable after both refusals, not
    // merely still registered.
    EXPECT_EQ(NEXT(*rt, dbase), 0);
    // For the on-demand codes an open file halts.
    EXPECT_EQ(halt_of([&] { OPEN(*rt, dbase, OpenCode::on_set); }).code, 51);
}

TEST_F(OpenTest, MissingFileReturns2OrHaltsOnDemand) {
    std::filesystem::remove(dir.file("DBASE.DAT"));
    EXPECT_EQ(OPEN(*rt, dbase), 2);
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(dbase.is_open());

    std::filesystem::remove(dir.file("SYSTEM.DAT"));
    // GET has no way to hand back the failed opening, so it halts, and the halt line carries the
    // full path of the missing file.
    const auto h = halt_of([&] { GET(*rt, system, 1); });
    EXPECT_EQ(h.code, 2);
    EXPECT_TRUE(ends_with(h.name_line, "\\SYSTEM.DAT")) << h.name_line;
    EXPECT_EQ(registered(), 0u);
}

TEST_F(OpenTest, NamesAndExtensions) {
    // A name without extension opens the .DAT file.
    DataFileDeclaration d = dbase_declaration();
    // The name gets its extension and is turned to upper case, as the path checked below shows.
    d.file_name = "dbase";
    DataFile lower(d);
    EXPECT_EQ(OPEN(*rt, lower), 0);
    EXPECT_TRUE(ends_with(lower.path(), "\\DBASE.DAT"));
    CLOSE(*rt, lower);

    d.file_name = "DBASE.K10";  // accepted as a name; no such file
    DataFile k10(d);
    EXPECT_EQ(OPEN(*rt, k10), 2);

    // The name of a key file of the list is refused by its extension before a file is opened, and
    // the halt shows a fixed text in place of a path. K10 above passes this check and fails later
    // with 2, because there is no such file.
    d.file_name = "DBASE.K01";
    DataFile k01(d);
    auto h = halt_of([&] { OPEN(*rt, k01); });
    EXPECT_EQ(h.code, 66);
    EXPECT_EQ(h.name_line, "ERROR IN OPEN");

    DataFileDeclaration no_record = d;
    no_record.fields.clear();
    DataFile empty(no_record);
    EXPECT_EQ(halt_of([&] { OPEN(*rt, empty); }).code, runtime::error::internal_not_record_group);

    // An asterisk makes the name invalid, which OPEN returns as 45. In the halt of SET the name
    // already has its extension but no drive or directory, since no full path could be formed from
    // it.
    d.file_name = "DB*ASE";
    DataFile bad(d);
    EXPECT_EQ(OPEN(*rt, bad), 45);
    EXPECT_EQ(registered(), 0u);
    h = halt_of([&] { SET(*rt, bad); });
    EXPECT_EQ(h.code, 45);
    EXPECT_EQ(h.name_line, "DB*ASE.DAT");
}

TEST_F(OpenTest, FullRegistryHaltsWith8AndNoName) {
    // The loop condition does the work: names FILL0, FILL1 and so on are added until the registry
    // refuses one, whatever its capacity is.
    for (int i = 0; rt->registry().add({"C:\\FILL" + std::to_string(i), runtime::FileKind::OTHR, 0,
                                        nullptr}) == runtime::OpenFileRegistry::AddResult::added;
         ++i) {
    }
    const auto h = halt_of([&] { OPEN(*rt, dbase); });
    EXPECT_EQ(h.code, 8);
    EXPECT_EQ(h.name_line, "");
    EXPECT_FALSE(rt->registry().contains(dbase.path()));
}

// Header damage that halts, whatever the open code.
struct HeaderDamage {
    const char* what;
    std::function<void(const dftest::TempDir&)> damage;
    std::uint16_t code;
};

TEST_F(OpenTest, DamagedHeadersHalt) {
    // The normal attribute word 168 is 128 + 32 + 8, so bits 1 and 2 are clear and bits 3 and 5
    // set. Each of those four cases flips a single bit, for example 168 | 2 = 170 and 168 & ~8 =
    // 160, and has to give 47. Damaged key descriptions give 42 whether the fault is in the data
    // file or in the key file.
    const std::vector<HeaderDamage> cases = {
        {"short header", [](auto& d) { d.write("DBASE.DAT", d.read("DBASE.DAT").substr(0, 84)); },
         36},
        {"signature",
         [](auto& d) {
             dftest::patch(d, "DBASE.DAT", 0, {67, 52});
         },
         36},
        {"bit 1", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 2, 168 | 2); }, 47},
        {"bit 2", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 2, 168 | 4); }, 47},
        {"bit 3", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 2, 168 & ~8); }, 47},
        {"bit 5", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 2, 168 & ~32); }, 47},
        {"record length 196", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 19, 196); }, 47},
        {"key count", [](auto& d) { dftest::patch(d, "DBASE.DAT", 4, {7}); }, 47},
        {"field descriptions cut",
         [](auto& d) { d.write("DBASE.DAT", d.read("DBASE.DAT").substr(0, header_size + 100)); },
         47},
        {"memo length", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 67, 1124); }, 47},
        {"key length in data file",
         [](auto& d) { dftest::patch(d, "DBASE.DAT", key_descriptions_at + 18, {34}); }, 42},
        {"key flag bit 6 in data file",
         [](auto& d) { dftest::patch(d, "DBASE.DAT", key_descriptions_at + 25 + 17, {48}); }, 42},
        {"key flags in key file", [](auto& d) { dftest::patch(d, "DBASE.K02", 28, {48}); }, 42},
        {"key descriptions cut",
         [](auto& d) {
             // With a count of 0 the header claims no records that the shortened file would lack,
             // so the cut in the descriptions is what remains to be found.
             dftest::patch_u32(d, "DBASE.DAT", 5, 0);
             // The cut is at byte 547. The first key description, bytes 517 to 541, is whole and
             // the second breaks off after five bytes.
             d.write("DBASE.DAT", d.read("DBASE.DAT").substr(0, key_descriptions_at + 30));
         },
         38},
        {"root node past the end", [](auto& d) { dftest::patch_u32(d, "DBASE.K04", 0, 99); }, 38},
    };
    for (const auto& c : cases) {
        // Writes all files anew, since the case before may have shortened or patched one of them.
        dftest::write_list(dir, dftest::small_list(3));
        c.damage(dir);
        DataFile f(dbase_declaration());
        const auto h = halt_of([&] { OPEN(*rt, f); });
        EXPECT_EQ(h.code, c.code) << c.what;
        EXPECT_FALSE(h.name_line.empty()) << c.what;
        rt->close_all_files();
        EXPECT_EQ(registered(), 0u) << c.what;
    }
}

TEST_F(OpenTest, HaltsNameTheFileConcerned) {
    // The memo length is a field of DBASE.DAT, but the halt names the memo file that it describes.
    dftest::patch_u16(dir, "DBASE.DAT", 67, 1000);
    auto h = halt_of([&] { OPEN(*rt, dbase); });
    EXPECT_TRUE(ends_with(h.name_line, "\\DBASE.MEM")) << h.name_line;
    rt->close_all_files();

    dftest::write_list(dir, dftest::small_list(3));
    // Key flags are compared file by file, so the halt names K05 and not the data file that holds
    // the other description.
    dftest::patch(dir, "DBASE.K05", 28, {0});
    DataFile f(dbase_declaration());
    h = halt_of([&] { OPEN(*rt, f); });
    EXPECT_EQ(h.code, 42);
    EXPECT_TRUE(ends_with(h.name_line, "\\DBASE.K05")) << h.name_line;
}

// Failures that OPEN returns and that leave nothing open.
struct Returned {
    const char* what;
    std::function<void(const dftest::TempDir&)> damage;
    std::uint16_t code;
};

// Opens the same damaged list twice through one object, first by statement and then on demand. The
// second try can give the same code only if the first has left the object closed and the registry
// empty; an entry left behind would give 51 instead.
TEST_F(OpenTest, ReturnedErrorsLeaveNothingOpenAndHaltOnDemand) {
    const std::vector<Returned> cases = {
        {"bit 4", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 2, 168 | 16); }, 27},
        {"memo missing", [](auto& d) { std::filesystem::remove(d.file("DBASE.MEM")); }, 73},
        {"memo signature",
         [](auto& d) {
             // Changes the signature from M3 to M4. The case after it has the right signature but
             // nothing behind it, and ends with the same 60.
             dftest::patch(d, "DBASE.MEM", 0, {77, 52});
         },
         60},
        {"memo short", [](auto& d) { d.write("DBASE.MEM", "M3"); }, 60},
        {"memo is a directory",
         [](auto& d) {
             std::filesystem::remove(d.file("DBASE.MEM"));
             std::filesystem::create_directory(d.file("DBASE.MEM"));
         },
         5},
        {"K03 missing", [](auto& d) { std::filesystem::remove(d.file("DBASE.K03")); }, 46},
        {"K06 is a directory",
         [](auto& d) {
             std::filesystem::remove(d.file("DBASE.K06"));
             std::filesystem::create_directory(d.file("DBASE.K06"));
         },
         5},
        {"K08 header short", [](auto& d) { d.write("DBASE.K08", std::string(34, '\0')); }, 38},
        {"K01 entry size", [](auto& d) { dftest::patch_u16(d, "DBASE.K01", 31, 38); }, 27},
    };
    for (const auto& c : cases) {
        // Two of the cases put a directory where a file belongs. It has to go before write_list
        // can create the file of that name again.
        for (const char* name : {"DBASE.MEM", "DBASE.K06"})
            if (std::filesystem::is_directory(dir.file(name)))
                std::filesystem::remove(dir.file(name));
        dftest::write_list(dir, dftest::small_list(3));
        c.damage(dir);
        DataFile f(dbase_declaration());
        EXPECT_EQ(OPEN(*rt, f), c.code) << c.what;
        EXPECT_EQ(rt->error(), c.code) << c.what;
        EXPECT_FALSE(f.is_open()) << c.what;
        EXPECT_EQ(registered(), 0u) << c.what;
        // The same failure halts the on-demand opening of SET.
        EXPECT_EQ(halt_of([&] { SET(*rt, f); }).code, c.code) << c.what;
        rt->close_all_files();
        EXPECT_EQ(registered(), 0u) << c.what;
    }
}

// Every step of an opening that can fail, for each how OPEN ends and what
// the dump of a halt lists: a halt leaves the files it meets open for the
// dump, a failure the open code decides about leaves nothing open first.
// Either way, once OPEN is left nothing of the list is registered and no
// descriptor is held.
struct StepFailure {
    const char* what;
    std::function<void(const dftest::TempDir&)> damage;
    std::uint16_t code;
    // When true, both open codes halt. When false, the OPEN statement returns the code and the
    // on-demand opening halts with it.
    bool halts;           // whatever the open code
    // Empty when the files are closed before the halt, which also holds for a returned failure
    // that an on-demand opening turns into a halt.
    const char* at_halt;  // the list's files in the dump of the halt
    // Picks the file at which the registry runs full. With 3 free entries DAT, MEM and K01 fit and
    // K02 is refused.
    int room = -1;        // entries left free in the registry (-1: all of them)
};

// Counts the entries of /proc/self/fd, which exists on Linux. Reading the directory takes a
// descriptor that is counted too, but it is the same one extra in both calls, so the comparison
// before and after still holds.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// The list's files under OPEN FILES in the dump, by name, in the dump's order.
std::string listed_in_dump(const std::string& dump) {
    std::string names;
    const auto heading = dump.find("OPEN FILES:\r\n");
    if (heading == std::string::npos) return names;
    // The heading has 11 characters and its line end 2, so 13 leads to the first entry.
    std::size_t at = heading + 13;
    // Ends when no further line end is found, so a last line without one is not looked at.
    for (std::size_t end; (end = dump.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = dump.substr(at, end - at);
        if (line.rfind("---", 0) == 0) break;
        // Keeps what follows the last backslash. Without a backslash rfind gives npos, and adding
        // 1 wraps to 0, which keeps the whole line.
        const std::string name = line.substr(line.rfind('\\') + 1);
        // Leaves out entries that are not of the list, such as the FILL names that stuff the
        // registry.
        if (name.rfind("DBASE.", 0) == 0) names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

// Runs each failure with both open codes and checks three things: the code, the files shown in the
// dump at the moment of the halt, and that object, registry and descriptors are back where they
// were once OPEN is left. Files may still be listed in the dump and yet be closed afterwards, so
// the two are checked apart.
TEST_F(OpenTest, EveryFailingStepLeavesNothingOpen) {
    const std::vector<StepFailure> cases = {
        {"data file missing", [](auto& d) { std::filesystem::remove(d.file("DBASE.DAT")); }, 2,
         false, ""},
        {"registry full at the data file", [](auto&) {}, 8, true, "", 0},
        {"signature",
         [](auto& d) {
             dftest::patch(d, "DBASE.DAT", 0, {67, 52});
         },
         36, true, "DBASE.DAT"},
        {"bit 4", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 2, 168 | 16); }, 27, false, ""},
        {"key count", [](auto& d) { dftest::patch(d, "DBASE.DAT", 4, {7}); }, 47, true,
         "DBASE.DAT"},
        {"field descriptions cut",
         [](auto& d) { d.write("DBASE.DAT", d.read("DBASE.DAT").substr(0, header_size + 100)); },
         47, true, ""},  // these halts close the data file first
        {"memo length", [](auto& d) { dftest::patch_u16(d, "DBASE.DAT", 67, 1124); }, 47, true, ""},
        {"memo missing", [](auto& d) { std::filesystem::remove(d.file("DBASE.MEM")); }, 73, false,
         ""},
        {"registry full at the memo file", [](auto&) {}, 8, true, "DBASE.DAT", 1},
        {"memo signature",
         [](auto& d) {
             dftest::patch(d, "DBASE.MEM", 0, {77, 52});
         },
         60, false, ""},
        {"key length in data file",
         [](auto& d) { dftest::patch(d, "DBASE.DAT", key_descriptions_at + 18, {34}); }, 42, true,
         "DBASE.DAT DBASE.MEM"},
        {"K03 missing", [](auto& d) { std::filesystem::remove(d.file("DBASE.K03")); }, 46, false,
         ""},
        {"K08 header short", [](auto& d) { d.write("DBASE.K08", std::string(34, '\0')); }, 38,
         false, ""},
        {"key flags in K02", [](auto& d) { dftest::patch(d, "DBASE.K02", 28, {48}); }, 42, true,
         "DBASE.DAT DBASE.MEM DBASE.K01"},
        {"registry full at K02", [](auto&) {}, 8, true, "DBASE.DAT DBASE.MEM DBASE.K01", 3},
        {"K04 root node past the end", [](auto& d) { dftest::patch_u32(d, "DBASE.K04", 0, 99); },
         38, true, "DBASE.DAT DBASE.MEM DBASE.K01 DBASE.K02 DBASE.K03"},  // K04 closed first
    };
    std::string dump;
    // Replaces the handler of the fixture. The dump has to be made before the throw, because
    // unwinding out of OPEN closes the files that it is meant to list.
    rt->set_halt_handler([&dump](runtime::Runtime& r, const runtime::Halt& h) {
        dump = r.dump_text(h);
        throw dftest::HaltCaught(h);
    });
    for (const auto& c : cases) {
        for (const OpenCode code : {OpenCode::statement, OpenCode::on_get}) {
            SCOPED_TRACE(std::string(c.what) +
                         (code == OpenCode::statement ? " (OPEN)" : " (on demand)"));
            dftest::write_list(dir, dftest::small_list(3));
            c.damage(dir);
            if (c.room >= 0) {
                // Fills the registry to the last entry first and then takes entries back, so the
                // number left free is right without knowing the capacity.
                for (int i = 0;
                     rt->registry().add({"C:\\FILL" + std::to_string(i), runtime::FileKind::OTHR, 0,
                                         nullptr}) == runtime::OpenFileRegistry::AddResult::added;
                     ++i) {
                }
                for (int i = 0; i < c.room; ++i)
                    rt->registry().remove(rt->registry().entries().back().path);
            }
            // Both counts are taken after the filling and before OPEN, so they are the state that
            // a failed opening has to return to. The fillers are removed at the end of the round,
            // because the runtime is shared by all rounds.
            const std::size_t fillers = registered();
            const std::size_t descriptors = open_descriptors();
            dump.clear();
            DataFile f(dbase_declaration());
            // Two ways lead to a halt: a failure that halts under either code, or an on-demand
            // opening. What remains is a returned failure under the OPEN statement, which has no
            // dump to check.
            if (c.halts || code != OpenCode::statement) {
                EXPECT_EQ(halt_of([&] { OPEN(*rt, f, code); }).code, c.code);
                EXPECT_EQ(listed_in_dump(dump), c.at_halt);
            } else {
                EXPECT_EQ(OPEN(*rt, f, code), c.code);
            }
            EXPECT_FALSE(f.is_open());
            EXPECT_EQ(registered(), fillers);
            EXPECT_EQ(open_descriptors(), descriptors);
            while (registered() > 0) rt->registry().remove(rt->registry().entries().back().path);
        }
    }
}

TEST_F(OpenTest, KeyFlagsDifferingOutsideBits4To6AreAccepted) {
    // 48 | 0x8F is 0xBF. Bits 4 to 6 keep their values, with 4 and 5 set and 6 clear, while the
    // other five bits are all set. A value of 0 in K05 or 48 in K02 changes one of the three and
    // halts with 42 in the tests above.
    dftest::patch(dir, "DBASE.K01", 28, {48 | 0x8F});
    EXPECT_EQ(OPEN(*rt, dbase), 0);
}

TEST_F(OpenTest, OneNodeKeyFileOfExactly1024Bytes) {
    // A list without records still has key files with a root. Root 1 with no entries and one level
    // must pass the check that refuses root 99, although the file ends right behind that node.
    dftest::write_list(dir, dftest::small_list(0));
    EXPECT_EQ(dir.read("DBASE.K01").size(), 1024u);
    EXPECT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(dbase.keys()[0].header.root, 1u);
    EXPECT_EQ(dbase.keys()[0].header.entry_count, 0u);
    EXPECT_EQ(dbase.keys()[0].header.level_count, 1);
}

TEST_F(OpenTest, ReadOnlyFileOpensWith67AndOnDemandHalts) {
    namespace fs = std::filesystem;
    fs::permissions(dir.file("DBASE.DAT"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // 67 is a result with the file open: the state is 1 + 128 and records can be read. A caller
    // that takes any nonzero code for a failed opening would be wrong here.
    EXPECT_EQ(OPEN(*rt, dbase), 67);
    EXPECT_EQ(dbase.open_state(), 129);
    EXPECT_TRUE(dbase.read_only());
    EXPECT_EQ(rt->registry().entries()[0].owner->dump_flags(), "O R");
    SET(*rt, dbase);
    EXPECT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(dftest::name_of(dbase), "NAME1");

    fs::permissions(dir.file("SYSTEM.DAT"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // For an on-demand opening the fallback to read-only is not accepted, and the code that OPEN
    // returned as a notice becomes a halt.
    const auto h = halt_of([&] { GET(*rt, system, 1); });
    EXPECT_EQ(h.code, 67);
    EXPECT_TRUE(ends_with(h.name_line, "\\SYSTEM.DAT"));
}

TEST_F(OpenTest, HeaderWithoutBit7IsRewrittenWithIt) {
    mklist::WriteOptions o;
    o.clear_bit7 = true;
    dftest::write_list(dir, dftest::small_list(3), mklist::system_records(), o);
    std::string before = dir.read("DBASE.DAT");
    // Confirms the starting point of 40, which is 168 without 128. If the option had no effect,
    // the rest of the test would pass without a rewrite.
    ASSERT_EQ(static_cast<std::uint8_t>(before[2]), 168 & ~128);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    std::string after = dir.read("DBASE.DAT");
    EXPECT_EQ(static_cast<std::uint8_t>(after[2]), 168);
    // The one byte that is expected to differ is made equal, so the comparison covers all the
    // others.
    before[2] = after[2];
    EXPECT_EQ(before, after);  // nothing else changes

    // Without write access the header stays as it is.
    CLOSE(*rt, dbase);
    // The first opening has put bit 7 into the file, so the list is written again without it. This
    // has to come before the write permission is taken away.
    dftest::write_list(dir, dftest::small_list(3), mklist::system_records(), o);
    std::filesystem::permissions(dir.file("DBASE.DAT"),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_EQ(OPEN(*rt, dbase), 67);
    EXPECT_EQ(static_cast<std::uint8_t>(dir.read("DBASE.DAT")[2]), 168 & ~128);
}

// Covers a full pass with SET and NEXT, a GET by number and an on-demand opening of SYSTEM. The
// headers already have bit 7 and carry no lock, so opening has no reason to write either.
TEST_F(OpenTest, ReadingLeavesTheFilesByteIdentical) {
    const auto before = dftest::snapshot(dir);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    SET(*rt, dbase);
    while (NEXT(*rt, dbase) == 0) {
    }
    GET(*rt, dbase, 2);
    GET(*rt, system, 1);
    CLOSE(*rt, dbase);
    // SYSTEM was opened by GET and has no CLOSE of its own, so it is closed here before the files
    // are compared.
    rt->close_all_files();
    EXPECT_EQ(dftest::snapshot(dir), before);
}

TEST_F(OpenTest, CloseAtProgramEndClosesEverything) {
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    GET(*rt, system, 1);
    // Ten entries belong to DBASE and the other two to SYSTEM, which GET has opened.
    EXPECT_EQ(registered(), 12u);
    rt->close_all_files();
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(dbase.is_open());
    EXPECT_FALSE(system.is_open());
    // Works only if the general closing has reset both the object and the registry; a leftover in
    // either would give 51.
    EXPECT_EQ(OPEN(*rt, dbase), 0);  // and it opens again
}

}  // namespace
