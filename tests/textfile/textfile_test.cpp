// The text-file statements over real files in a temporary directory.
#include "textfile/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/syscalls.h"
#include "support/test_support.h"
#include "textfile/records.h"

namespace {

using namespace textfile;
using namespace textfile_test;
using platform::Fault;
using platform::SysCallKind;
using testing_support::HaltCaught;
using values::Descriptor;

// Gives every test a fresh temporary directory and a runtime working in it. The statements report
// results as numeric codes, 0 for success, so most tests pair a returned code with the bytes left
// on disk, which shows both what was reported and what was done.
class TextFiles : public ::testing::Test {
  protected:
    testing_support::TempDir dir;
    // Must stay declared after dir: its initializer uses dir.path(), and members are destroyed in
    // reverse order, so the runtime is gone before the directory object is.
    std::unique_ptr<runtime::Runtime> rt = testing_support::make_runtime(dir.path());
    runtime::Runtime& r() { return *rt; }

    // A runtime whose system calls fail as the faults say.
    void use_faults(std::vector<Fault> faults,
                    std::shared_ptr<platform::SysCallCounts> counts = nullptr) {
        // Replaces the fixture's runtime, so call it before file() and before anything is opened;
        // a file opened earlier would belong to the runtime destroyed here. The throwing halt has
        // to be installed again because it is set per runtime.
        rt = std::make_unique<runtime::Runtime>(
            platform::Settings::defaults(dir.path()),
            platform::with_faults(platform::real_syscalls(), std::move(faults), std::move(counts)));
        testing_support::install_throwing_halt(*rt);
    }

    // How many calls of `kind` the steps make on a fresh runtime over a
    // fresh directory prepared by `prepare`.
    static int calls_made(SysCallKind kind,
                          const std::function<void(testing_support::TempDir&)>& prepare,
                          const std::function<void(runtime::Runtime&)>& steps) {
        // Works in a directory and runtime of its own, so that measuring leaves the fixture
        // untouched. Counting starts with the construction of the runtime, just as the fault
        // positions of use_faults do, which lets a test take the returned count n and aim a fault
        // at call n + 1.
        testing_support::TempDir other;
        prepare(other);
        auto counts = std::make_shared<platform::SysCallCounts>();
        runtime::Runtime counting(platform::Settings::defaults(other.path()),
                                  platform::with_faults(platform::real_syscalls(), {}, counts));
        testing_support::install_throwing_halt(counting);
        steps(counting);
        // Read while the runtime still exists, so calls made by its destructor are not in the
        // result. Files declared inside the steps are already destroyed by now.
        return counts->count(kind);
    }

    // Builds a declaration over the caller's record. Descriptor copies refer to the same storage:
    // tests fill their own rec after this call and text_add writes those bytes, and text_next
    // results are read back through rec. The file is held by pointer because the registry records
    // its address as owner, so the object must not move while open.
    std::unique_ptr<TextFile> file(std::optional<Descriptor> record, const std::string& file_name,
                                   bool comma = false, bool raw = false) {
        // Every declaration has a name variable of its own.
        Descriptor name = Descriptor::make_string(40);
        values::assign_text(*rt, file_name, name);
        return std::make_unique<TextFile>(TextFileDeclaration{name, std::move(record), comma, raw});
    }
    static Descriptor text_record(std::size_t length) {
        return Descriptor::make_record({text_field(0, length)});
    }

    void make_read_only(const std::string& file_name) {
        // A failed ASSERT leaves just this helper, not the calling test, and it compiles only
        // because the helper returns void.
        ASSERT_EQ(chmod(dir.file(file_name).c_str(), 0444), 0);
    }
};

// Backslash, colon and dot pass because a name may carry a drive and directories; the forward
// slash does not. The empty name passes this check too, so a missing name has to be caught
// elsewhere. The last two bad names hold bytes above 0x7F, which are negative where char is
// signed.
TEST(FileNames, OnlyTheAllowedCharactersPass) {
    for (const char* ok : {"A:\\OUT\\FAX.TXT", "fax.txt", "#$%&'()!-.:\\_`{}@", "Z09", ""})
        EXPECT_TRUE(valid_file_name(ok)) << ok;
    for (const char* bad :
         {"MY FILE.TXT", "FAX+1.TXT", "FAX/1.TXT", "A,B", "A;B", "A=B", "A[B]", "A*B", "A?B",
          "A\"B", "A<B>", "A|B", "A~B", "A^B", "A\tB", "\x80", "A\xFF"})
        EXPECT_FALSE(valid_file_name(bad)) << bad;
}

// Code 13 comes from the name check, before the file system is reached. The directory is looked at
// after the loop to show that text_create and the open on demand in text_add left nothing behind.
TEST_F(TextFiles, BadNamesGive13AndTouchNothing) {
    for (const char* bad : {"MY FILE.TXT", "FAX+1.TXT", "FAX/1.TXT"}) {
        SCOPED_TRACE(bad);
        auto f = file(text_record(10), bad);
        EXPECT_EQ(text_open(r(), *f), 13);
        EXPECT_EQ(text_create(r(), *f), 13);
        EXPECT_EQ(text_add(r(), *f), 13);  // the open on demand fails the same way
        EXPECT_FALSE(f->is_open());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    auto f = file(text_record(10), "A:\\OUT\\FAX.TXT");
    // This name is well formed, so the open gets past the name check and fails for another reason.
    // Which code it gives is left open; it just may not be 13 or 0.
    const std::uint16_t code = text_open(r(), *f);
    EXPECT_NE(code, 13);
    EXPECT_NE(code, 0);
}

// text_remove skips the character check that makes text_open answer 13 for a name with a blank in
// it. The tab, CR and LF at the end of the name are not part of the name looked up, since the file
// written without them is the one that disappears. A second removal, or a declaration without a
// name, gives 2.
TEST_F(TextFiles, RemoveTakesTheNameAsItIs) {
    dir.write("MY FILE.TXT", "x");
    auto f = file(text_record(10), "MY FILE.TXT\t\r\n");
    EXPECT_EQ(text_remove(r(), *f), 0);
    EXPECT_FALSE(dir.exists("MY FILE.TXT"));
    EXPECT_EQ(text_remove(r(), *f), 2);

    TextFile nameless(TextFileDeclaration{std::nullopt, text_record(10), false, false});
    EXPECT_EQ(text_remove(r(), nameless), 2);
}

// Walks through remove, open and create on a file that does not exist yet: the first two answer 2
// and change nothing, and create then leaves the file open and writable.
TEST_F(TextFiles, TheExportSequenceCreatesAnEmptyRegisteredFile) {
    auto f = file(text_record(10), "out.txt");
    EXPECT_EQ(text_remove(r(), *f), 2);
    EXPECT_EQ(text_open(r(), *f), 2);
    EXPECT_FALSE(f->is_open());
    EXPECT_EQ(text_create(r(), *f), 0);
    ASSERT_TRUE(f->is_open());
    EXPECT_TRUE(f->writable());
    EXPECT_EQ(f->control().state, state::opened);
    EXPECT_EQ(text_eof(*f), 1);
    EXPECT_EQ(text_bytes(*f), 0u);
    ASSERT_EQ(r().registry().entries().size(), 1u);
    const runtime::RegistryEntry& e = r().registry().entries()[0];
    EXPECT_EQ(e.kind, runtime::FileKind::DOS);
    EXPECT_EQ(e.owner, f.get());
    EXPECT_EQ(e.handle, f->handle());
    EXPECT_EQ(e.path, f->path());
    // The registry holds the full path in capitals, starting with a drive letter, although the
    // file was named out.txt. The comparison takes the last 8 characters, a backslash and the 7 of
    // OUT.TXT.
    EXPECT_EQ(e.path.substr(e.path.size() - 8), "\\OUT.TXT");
    EXPECT_EQ(e.path[1], ':');

    // While a file is open, a further open, create or remove through the same declaration is
    // refused with 51, before anything happens to the file on disk.
    EXPECT_EQ(text_open(r(), *f), 51);
    EXPECT_EQ(text_create(r(), *f), 51);
    EXPECT_EQ(text_remove(r(), *f), 51);
    EXPECT_TRUE(dir.exists("out.txt"));

    EXPECT_EQ(text_close(r(), *f), 0);
    EXPECT_EQ(f->control().state, state::closed);
    // The registry entry and the DOS handle are kept in separate tables, so a close has to release
    // both; checking one would not reveal a leak in the other.
    EXPECT_TRUE(r().registry().entries().empty());
    EXPECT_EQ(r().dos().open_count(), 0u);
    EXPECT_EQ(text_eof(*f), 1);
    EXPECT_EQ(text_close(r(), *f), 0);  // closing a closed file is no error
}

TEST_F(TextFiles, CreateEmptiesAnExistingFile) {
    dir.write("old.txt", "some old text\r\n");
    auto f = file(text_record(10), "old.txt");
    EXPECT_EQ(text_create(r(), *f), 0);
    EXPECT_EQ(dir.read("old.txt"), "");
    EXPECT_EQ(text_bytes(*f), 0u);
}

TEST_F(TextFiles, OpenGivesTheFileSize) {
    dir.write("full.txt", std::string(100, 'x'));
    auto f = file(text_record(10), "full.txt");
    EXPECT_EQ(text_open(r(), *f), 0);
    // After an open, text_bytes gives the size of the whole file; after a read or write it gives
    // the bytes that statement moved. The pointer counts from 1, so 1 is the first byte.
    EXPECT_EQ(text_bytes(*f), 100u);
    EXPECT_EQ(text_eof(*f), 0);
    EXPECT_EQ(text_pointer(*f), 1);
}

TEST_F(TextFiles, ASecondDeclarationOfAnOpenFileStaysClosed) {
    dir.write("shared.txt", "KEEP\r\n");
    auto first = file(text_record(10), "shared.txt");
    ASSERT_EQ(text_open(r(), *first), 0);
    // Both spellings lead to the same capitalised path, which is how the second declaration is
    // recognised as the same file. The open count of 1 below shows that the refused open kept no
    // handle.
    auto second = file(text_record(10), "SHARED.TXT");  // another spelling of the same path
    EXPECT_EQ(text_open(r(), *second), 51);
    EXPECT_FALSE(second->is_open());
    EXPECT_EQ(r().dos().open_count(), 1u);
    EXPECT_EQ(r().registry().entries().size(), 1u);
    EXPECT_EQ(text_create(r(), *second), 51);  // and is not emptied under the first
    EXPECT_EQ(text_remove(r(), *second), 51);
    EXPECT_EQ(dir.read("shared.txt"), "KEEP\r\n");
    // The open on demand inside text_add is refused with the same 51, so nothing is written
    // through the second declaration.
    EXPECT_EQ(text_add(r(), *second), 51);
    EXPECT_EQ(dir.read("shared.txt"), "KEEP\r\n");
}

TEST_F(TextFiles, OpensShareWithOtherPrograms) {
    // Another program holds the file: what it allows decides which of the
    // three attempts succeeds, and create never empties a file it cannot share.
    struct Case {
        std::uint16_t other_mode;
        std::uint16_t open_code;
        std::uint16_t create_code;
    };
    const std::vector<Case> cases = {
        {platform::access_read_write | platform::share_deny_none, 0, 0},
        {platform::access_read | platform::share_deny_write, 67, 5},
        {platform::access_read_write | platform::share_deny_all, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other_mode);
        // Written anew for each case, because the first case ends with the file emptied by
        // text_create.
        dir.write("s.txt", "THEIRS\r\n");
        // A DosFiles object separate from the runtime's plays the other program, so its open does
        // not appear in the runtime's registry and cannot cause a 51. The codes then come from the
        // sharing modes alone: 67 means opened for reading only, 5 means refused.
        platform::DosFiles other(platform::Settings::defaults(dir.path()));
        platform::Handle h = 0;
        ASSERT_EQ(other.open("s.txt", c.other_mode, h), 0);
        auto f = file(text_record(4), "s.txt");
        EXPECT_EQ(text_open(r(), *f), c.open_code);
        // Closing gives 0 even in the case where the open failed, so no branch is needed here. The
        // file has to be closed before text_create, which would otherwise answer 51.
        EXPECT_EQ(text_close(r(), *f), 0);
        EXPECT_EQ(text_create(r(), *f), c.create_code);
        EXPECT_EQ(dir.read("s.txt"), c.create_code == 0 ? "" : "THEIRS\r\n");
        text_close(r(), *f);
        other.close(h);
    }
}

TEST_F(TextFiles, PlainTextLinesDropTrailingBlanksOfWholeRecords) {
    dir.write("p.txt", "OLD\r\n");
    Descriptor rec = text_record(10);
    auto f = file(rec, "p.txt");
    ASSERT_EQ(text_open(r(), *f), 0);
    put_bytes(rec, 0, "AB");
    EXPECT_EQ(text_add(r(), *f), 0);
    EXPECT_EQ(text_bytes(*f), 4u);
    // The pointer tells where the added line begins. OLD and its line end fill bytes 1 to 5, so
    // the line starts at 6; its 4 bytes put the next one at 10.
    EXPECT_EQ(text_pointer(*f), 6);
    EXPECT_EQ(text_add(r(), *f, 5), 0);  // a shorter length writes its blanks
    EXPECT_EQ(text_bytes(*f), 7u);
    EXPECT_EQ(text_pointer(*f), 10);
    EXPECT_EQ(text_add(r(), *f, 0), 0);  // 0 and too long mean the whole record
    EXPECT_EQ(text_add(r(), *f, 11), 0);
    // With every character blank, trimming leaves no text and just the CR LF is written, hence 2
    // bytes.
    put_bytes(rec, 0, "");
    EXPECT_EQ(text_add(r(), *f), 0);
    EXPECT_EQ(text_bytes(*f), 2u);
    EXPECT_EQ(dir.read("p.txt"), "OLD\r\nAB\r\nAB   \r\nAB\r\nAB\r\n\r\n");
}

// A raw file gets neither trimming nor a line end: the full record gives 6 bytes with its blanks,
// and a length of 3 gives the first 3 bytes directly after them. A file without a record has
// nothing to write, and text_add still succeeds.
TEST_F(TextFiles, RawRecordsAndFilesWithoutRecord) {
    Descriptor rec = text_record(6);
    auto f = file(rec, "raw.bin", false, true);
    ASSERT_EQ(text_create(r(), *f), 0);
    put_bytes(rec, 0, "AB");
    EXPECT_EQ(text_add(r(), *f), 0);
    EXPECT_EQ(text_bytes(*f), 6u);
    EXPECT_EQ(text_add(r(), *f, 3), 0);
    EXPECT_EQ(dir.read("raw.bin"), "AB    AB ");

    auto none = file(std::nullopt, "none.txt");
    ASSERT_EQ(text_create(r(), *none), 0);
    EXPECT_EQ(text_add(r(), *none), 0);
    EXPECT_EQ(text_bytes(*none), 0u);
    EXPECT_EQ(dir.read("none.txt"), "");
}

TEST_F(TextFiles, DelimitedLinesEndInCrLf) {
    Descriptor rec = Descriptor::make_record({text_field(0, 35), text_field(35, 12)});
    auto f = file(rec, "fax.txt", true);
    EXPECT_EQ(f->control().flags, 24);  // comma-delimited and at the end
    ASSERT_EQ(text_create(r(), *f), 0);
    // The handle sits in the flags from bit 5 upward, above the small flag bits, so it must be
    // shifted by 5 before it is compared.
    EXPECT_EQ(f->control().flags, 16 + 8 + 2 + (f->handle() << 5));
    EXPECT_NE(f->handle(), 0);
    put_bytes(rec, 0, "JONES HARDWARE");
    put_bytes(rec, 1, "555 123-4567");
    EXPECT_EQ(text_add(r(), *f), 0);
    // 16 bytes for the quoted name, 1 for the comma, 14 for the quoted number and 2 for CR LF make
    // 33.
    EXPECT_EQ(text_bytes(*f), 33u);
    EXPECT_EQ(text_add(r(), *f, 1), 0);  // any length writes the whole line
    put_bytes(rec, 0, "");
    put_bytes(rec, 1, "");
    EXPECT_EQ(text_add(r(), *f), 0);
    const std::string line = "\"JONES HARDWARE\",\"555 123-4567\"\r\n";
    EXPECT_EQ(dir.read("fax.txt"), line + line + "\"\",\"\"\r\n");

    // And read back.
    EXPECT_EQ(text_set(r(), *f), 0);
    // The record was blanked for the last line written, so the values found now can only have come
    // from the file. The first field is padded to 35 characters, 14 of text and 21 blanks.
    EXPECT_EQ(text_next(r(), *f), 0);
    EXPECT_EQ(stored(rec, 0), "JONES HARDWARE" + std::string(21, ' '));
    EXPECT_EQ(stored(rec, 1), "555 123-4567");
}

TEST_F(TextFiles, SequentialReadingOfPlainLines) {
    // The lines start at bytes 1, 11, 19 and 25, taking 10, 8, 6 and 4 bytes, which puts the
    // Ctrl-Z at byte 29. The letter after \x1A must not be a hex digit, or it would become part of
    // the escape.
    dir.write("in.txt", "ABCDEF\rXY\nSECOND\r\n\tTAB\r\nTAIL\x1Amore\r\n");
    Descriptor rec = text_record(12);
    auto f = file(rec, "in.txt");
    EXPECT_EQ(text_next(r(), *f), 33);  // not open
    ASSERT_EQ(text_open(r(), *f), 0);
    EXPECT_EQ(text_next(r(), *f), 33);  // no text_set yet
    EXPECT_EQ(text_set(r(), *f), 0);
    EXPECT_EQ(f->control().state, state::sequential);

    // What is expected after each text_next: bytes counts what was consumed from the file, line
    // end included, and pointer is where the line began. For the tab line that is 6 bytes consumed
    // although the expanded text is 11 characters long.
    struct Step {
        std::string record;
        std::uint32_t bytes;
        std::int32_t pointer;
        int eof;
    };
    const std::vector<Step> steps = {
        {"XYCDEF      ", 10, 1, 0},
        {"SECOND      ", 8, 11, 0},
        {"        TAB ", 6, 19, 0},
        {"TAIL        ", 4, 25, 1},  // the Ctrl-Z ends the file
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.record);
        EXPECT_EQ(text_next(r(), *f), 0);
        EXPECT_EQ(stored(rec, 0), s.record);
        EXPECT_EQ(text_bytes(*f), s.bytes);
        EXPECT_EQ(text_pointer(*f), s.pointer);
        EXPECT_EQ(text_eof(*f), s.eof);
    }
    // Reading past the end gives 34 however often it is tried, sets the byte count to 0 and leaves
    // the last line in the record, so a caller has to look at the code and not at the record.
    EXPECT_EQ(text_next(r(), *f), 34);
    EXPECT_EQ(text_bytes(*f), 0u);
    EXPECT_EQ(text_next(r(), *f), 34);
    EXPECT_EQ(stored(rec, 0), "TAIL        ");

    EXPECT_EQ(text_set(r(), *f, 11), 0);  // a 1-based byte pointer
    EXPECT_EQ(text_next(r(), *f), 0);
    EXPECT_EQ(stored(rec, 0), "SECOND      ");
    EXPECT_EQ(text_set(r(), *f, 29), 34);  // at the Ctrl-Z
    EXPECT_EQ(text_eof(*f), 1);
    EXPECT_EQ(text_set(r(), *f, -3), 0);  // none, 0 or less: the start
    EXPECT_EQ(text_next(r(), *f), 0);
    EXPECT_EQ(stored(rec, 0), "XYCDEF      ");

    EXPECT_EQ(text_close(r(), *f), 0);
    EXPECT_EQ(text_next(r(), *f), 33);
}

TEST_F(TextFiles, ALastLineWithoutLineEndIsRead) {
    dir.write("in.txt", "ONE\r\nTWO");
    Descriptor rec = text_record(5);
    auto f = file(rec, "in.txt");
    // The last line has no line end, yet it is delivered with code 0; the end of file is flagged
    // at once by text_eof, and 34 comes with the read after it.
    EXPECT_EQ(text_set(r(), *f), 0);  // opened on demand
    EXPECT_EQ(text_next(r(), *f), 0);
    EXPECT_EQ(text_next(r(), *f), 0);
    EXPECT_EQ(stored(rec, 0), "TWO  ");
    EXPECT_EQ(text_eof(*f), 1);
    EXPECT_EQ(text_next(r(), *f), 34);

    dir.write("empty.txt", "");
    auto e = file(rec, "empty.txt");
    // Opening an empty file succeeds. It is text_set that reports 34, because there is no byte to
    // position on.
    ASSERT_EQ(text_open(r(), *e), 0);
    EXPECT_EQ(text_eof(*e), 1);
    EXPECT_EQ(text_set(r(), *e), 34);
}

TEST_F(TextFiles, RawReadingFillsShortRecordsWithZeros) {
    // Six bytes in records of four: the first read takes ABCD, the second finds E and the Ctrl-Z,
    // fills the other two bytes with zeros and reports 2 bytes. Plain text would be padded with
    // blanks and would stop at the Ctrl-Z.
    dir.write("in.bin", "ABCDE\x1A");
    Descriptor rec = text_record(4);
    auto f = file(rec, "in.bin", false, true);
    EXPECT_EQ(text_set(r(), *f, 5), 0);  // a Ctrl-Z is data in a raw file
    EXPECT_EQ(text_set(r(), *f), 0);
    EXPECT_EQ(text_next(r(), *f), 0);
    EXPECT_EQ(stored(rec, 0), "ABCD");
    EXPECT_EQ(text_next(r(), *f), 0);
    EXPECT_EQ(stored(rec, 0), std::string("E\x1A\0\0", 4));
    EXPECT_EQ(text_bytes(*f), 2u);
    EXPECT_EQ(text_eof(*f), 1);
    EXPECT_EQ(text_next(r(), *f), 34);
}

TEST_F(TextFiles, GetAndPutAtBytePositions) {
    // Ten bytes, with lines at 1 and 6. Position 11 is the end of the file, where a get answers 34
    // and a put appends; from 12 on the position is invalid, giving 35 for a get and 33 for a put.
    dir.write("gp.txt", "ONE\r\nTWO\r\n");
    Descriptor rec = text_record(5);
    auto f = file(rec, "gp.txt");
    EXPECT_EQ(text_get(r(), *f, 6), 0);
    EXPECT_EQ(stored(rec, 0), "TWO  ");
    EXPECT_EQ(text_pointer(*f), 6);
    EXPECT_EQ(text_bytes(*f), 5u);
    // Spoils the record so that the next get has to bring TWO back from the file.
    put_bytes(rec, 0, "xx");
    EXPECT_EQ(text_get(r(), *f), 0);  // the last position again
    EXPECT_EQ(stored(rec, 0), "TWO  ");
    put_bytes(rec, 0, "abcde");
    EXPECT_EQ(text_get(r(), *f, 1, 2), 0);  // two bytes: the rest of the record stays
    EXPECT_EQ(stored(rec, 0), "ONcde");
    EXPECT_EQ(text_get(r(), *f, 11), 34);  // at the end
    EXPECT_EQ(text_get(r(), *f, 12), 35);  // beyond it
    EXPECT_EQ(text_get(r(), *f, 0), 35);

    put_bytes(rec, 0, "XYZ");
    // XYZ with its line end takes 5 bytes, exactly the length of the ONE line it overwrites, so
    // the TWO line stays whole.
    EXPECT_EQ(text_put(r(), *f, 1), 0);
    EXPECT_EQ(text_bytes(*f), 5u);
    EXPECT_EQ(text_put(r(), *f, 12), 33);
    EXPECT_EQ(text_put(r(), *f, -1), 33);
    EXPECT_EQ(text_put(r(), *f, 11), 0);    // at the end: appends
    EXPECT_EQ(text_put(r(), *f, 1, 0), 0);  // a given 0 writes nothing
    EXPECT_EQ(text_bytes(*f), 0u);
    EXPECT_EQ(dir.read("gp.txt"), "XYZ\r\nTWO\r\nXYZ\r\n");
}

TEST_F(TextFiles, AReadOnlyFileOpensForReadingAndKeepsItsContents) {
    dir.write("ro.txt", "KEEP\r\n");
    make_read_only("ro.txt");
    Descriptor rec = text_record(10);
    auto f = file(rec, "ro.txt");
    EXPECT_EQ(text_remove(r(), *f), 5);
    EXPECT_TRUE(dir.exists("ro.txt"));
    // 67 is a notice rather than a failure: the file is open, but for reading only. Callers that
    // treat every code other than 0 as a failed open would leave it open.
    EXPECT_EQ(text_open(r(), *f), 67);
    ASSERT_TRUE(f->is_open());
    EXPECT_EQ(f->access(), platform::access_read);
    EXPECT_FALSE(f->writable());
    // Here 51 wins over any answer about write permission, because the file is already open.
    EXPECT_EQ(text_create(r(), *f), 51);
    put_bytes(rec, 0, "NEW");
    EXPECT_EQ(text_add(r(), *f), 5);
    EXPECT_EQ(text_put(r(), *f, 1), 5);
    EXPECT_EQ(text_empty(r(), *f), 5);
    EXPECT_EQ(text_get(r(), *f, 1), 0);
    EXPECT_EQ(stored(rec, 0), "KEEP      ");
    EXPECT_EQ(text_close(r(), *f), 0);

    // The same through an open on demand, and with write-behind asked for.
    auto g = file(rec, "ro.txt");
    // With write-behind the refusal must still come from text_add itself and not later from the
    // write-out, and the file stays open after it.
    g->set_write_behind(4096);
    EXPECT_EQ(text_add(r(), *g), 5);
    EXPECT_TRUE(g->is_open());
    EXPECT_EQ(dir.read("ro.txt"), "KEEP\r\n");
    EXPECT_EQ(text_close(r(), *g), 0);
    auto h = file(rec, "ro.txt");
    // KEEP and its line end are 6 bytes, so position 7 is the end of the file.
    EXPECT_EQ(text_set(r(), *h, 7), 34);  // the end is reported over the read-only notice
    EXPECT_EQ(text_set(r(), *h, 1), 0);
}

TEST_F(TextFiles, AnOpenOnDemandThatFailsLeavesTheFileClosed) {
    auto f = file(text_record(10), "missing.txt");
    EXPECT_EQ(text_add(r(), *f), 2);
    EXPECT_EQ(text_get(r(), *f, 1), 2);
    EXPECT_EQ(text_empty(r(), *f), 2);
    EXPECT_FALSE(f->is_open());
    EXPECT_FALSE(dir.exists("missing.txt"));
    // Unlike the three statements above, a flush does not open the file on demand, so the missing
    // file causes no error here.
    EXPECT_EQ(text_flush(r(), *f), 0);  // flush of a closed file does nothing
}

TEST_F(TextFiles, EmptyAndFlush) {
    dir.write("e.txt", "ONE\r\nTWO\r\n");
    Descriptor rec = text_record(5);
    auto f = file(rec, "e.txt");
    EXPECT_EQ(text_empty(r(), *f), 0);
    EXPECT_EQ(dir.read("e.txt"), "");
    EXPECT_EQ(text_eof(*f), 1);
    put_bytes(rec, 0, "NEW");
    EXPECT_EQ(text_add(r(), *f), 0);
    // The emptied file restarts at byte 1, so nothing remains of the old position.
    EXPECT_EQ(text_pointer(*f), 1);
    EXPECT_EQ(text_flush(r(), *f), 0);
    EXPECT_EQ(dir.read("e.txt"), "NEW\r\n");
}

// Text and line end go out as two separate writes. The fault hits the first, so CR LF alone
// reaches the file and the byte count is 2, while the code of the failed write is returned even
// though the second write succeeded.
TEST_F(TextFiles, AFailedWriteStillWritesTheLineEnd) {
    const auto prepare = [](testing_support::TempDir& d) { d.write("w.txt", ""); };
    for (auto [error, code] : {std::pair{EACCES, 5}, std::pair{ENOSPC, 999}}) {
        SCOPED_TRACE(code);
        // Counts the writes made up to the end of the open, so that before + 1 is the first write
        // of text_add. The steps here must match those of the test below, or the fault would land
        // on another call.
        const int before = calls_made(SysCallKind::write, prepare, [&](runtime::Runtime& other) {
            TextFile g(TextFileDeclaration{Descriptor::string_constant("w.txt"), text_record(4),
                                           false, false});
            text_open(other, g);
        });
        prepare(dir);
        use_faults({Fault{SysCallKind::write, before + 1, error, 1}});
        Descriptor rec = text_record(4);
        auto f = file(rec, "w.txt");
        put_bytes(rec, 0, "DATA");
        ASSERT_EQ(text_open(r(), *f), 0);
        EXPECT_EQ(text_add(r(), *f), code);
        EXPECT_EQ(text_bytes(*f), 2u);
        EXPECT_EQ(dir.read("w.txt"), "\r\n");
        EXPECT_EQ(text_add(r(), *f), 0);
        EXPECT_EQ(dir.read("w.txt"), "\r\nDATA\r\n");
    }
    EXPECT_EQ(runtime::error_text_of(999), "DISK FULL");
}

TEST_F(TextFiles, CreateReopensOnceAfterCreating) {
    // Count the opens up to the create, then fail every reopen after it:
    // the statement ends with the open's error instead of creating again.
    const auto nothing = [](testing_support::TempDir&) {};
    // Replays by hand what text_create does up to its reopen: an open that finds no file, a create
    // and a close. The next open after these is the reopen.
    const int upto_create = calls_made(SysCallKind::open, nothing, [](runtime::Runtime& other) {
        platform::Handle h = 0;
        other.dos().open("new.txt", platform::access_read_write | platform::share_deny_none, h);
        other.dos().create("new.txt", 0, h);
        other.dos().close(h);
    });
    const int per_create = calls_made(SysCallKind::open, nothing, [](runtime::Runtime& other) {
        platform::Handle h = 0;
        other.dos().create("new.txt", 0, h);
    });
    std::vector<Fault> faults;
    // Places a fault on the reopen and on every reopen a repeated create would lead to, each round
    // being one reopen plus the opens of a create. With upto_create 3 and per_create 1, for
    // instance, the faults would sit at opens 4, 6, 8 and so on.
    for (int i = 0; i < 8; ++i)
        faults.push_back(
            Fault{SysCallKind::open, upto_create + 1 + i * (1 + per_create), EACCES, 1});
    auto counts = std::make_shared<platform::SysCallCounts>();
    use_faults(faults, counts);
    auto f = file(text_record(10), "new.txt");
    EXPECT_EQ(text_create(r(), *f), 5);
    EXPECT_FALSE(f->is_open());
    // One open beyond the create proves that there was a single reopen and no second round.
    EXPECT_EQ(counts->count(SysCallKind::open), upto_create + 1);
    EXPECT_EQ(r().dos().open_count(), 0u);
}

TEST_F(TextFiles, AFailedCloseIsReportedAndTheFileIsClosedAnyway) {
    dir.write("c.txt", "");
    // text_close makes the last close call of these steps, so the total is also the position of
    // that call, and no 1 is added as in the write tests.
    const int closes = calls_made(
        SysCallKind::close, [](testing_support::TempDir& d) { d.write("c.txt", ""); },
        [](runtime::Runtime& other) {
            TextFile g(TextFileDeclaration{Descriptor::string_constant("c.txt"), text_record(4),
                                           false, false});
            text_open(other, g);
            text_close(other, g);
        });
    use_faults(
        {Fault{SysCallKind::close, closes, EBADF, 0}});  // the last close counted is text_close's
    auto f = file(text_record(4), "c.txt");
    ASSERT_EQ(text_open(r(), *f), 0);
    EXPECT_EQ(text_close(r(), *f), 6);
    // The error is passed on, but state and registry are cleared all the same, so the file does
    // not remain half open.
    EXPECT_FALSE(f->is_open());
    EXPECT_EQ(f->control().state, state::closed);
    EXPECT_TRUE(r().registry().entries().empty());
}

TEST_F(TextFiles, AFullRegistryHalts) {
    dir.write("h.txt", "");
    // Fills the registry with 256 entries under differing paths, so that the file opened next
    // finds no room.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(
            r().registry().add({"C:\\X" + std::to_string(i), runtime::FileKind::OTHR, 0, nullptr}),
            runtime::OpenFileRegistry::AddResult::added);
    auto f = file(text_record(4), "h.txt");
    // The throwing halt turns the end of the program into an exception the test can catch. No
    // handle may remain afterwards, although the file itself could be opened and just its
    // registration failed.
    try {
        text_open(r(), *f);
        FAIL() << "no halt";
    } catch (const HaltCaught& h) {
        EXPECT_EQ(h.halt.code, 8);
    }
    EXPECT_FALSE(f->is_open());
    EXPECT_EQ(r().dos().open_count(), 0u);
}

TEST_F(TextFiles, ProgramEndClosesOpenFiles) {
    Descriptor rec = text_record(4);
    auto f = file(rec, "end.txt");
    ASSERT_EQ(text_create(r(), *f), 0);
    f->set_write_behind(4096);
    put_bytes(rec, 0, "LAST");
    EXPECT_EQ(text_add(r(), *f), 0);
    // The 6 bytes of the line are far below the 4096 of the buffer, so they are still in memory;
    // close_all_files has to write them out before it closes the handle.
    EXPECT_EQ(dir.read("end.txt"), "");
    r().close_all_files();
    EXPECT_FALSE(f->is_open());
    EXPECT_EQ(f->control().state, state::closed);
    EXPECT_EQ(r().dos().open_count(), 0u);
    EXPECT_EQ(dir.read("end.txt"), "LAST\r\n");
}

TEST_F(TextFiles, WriteBehindChangesNoResult) {
    // Both files share this record, so each pass adds identical data to both and every difference
    // would come from the write-behind.
    Descriptor rec = Descriptor::make_record({text_field(0, 8), long_field(8)});
    auto direct = file(rec, "direct.txt", true);
    auto gathered = file(rec, "gathered.txt", true);
    ASSERT_EQ(text_create(r(), *direct), 0);
    ASSERT_EQ(text_create(r(), *gathered), 0);
    gathered->set_write_behind(64);
    for (int i = 0; i < 10; ++i) {
        put_bytes(rec, 0, "N" + std::to_string(i));
        values::store_value(r(), values::long_value(i * 1000), member(rec, 1));
        EXPECT_EQ(text_add(r(), *direct), 0);
        EXPECT_EQ(text_add(r(), *gathered), 0);
        EXPECT_EQ(text_pointer(*gathered), text_pointer(*direct));
        EXPECT_EQ(text_bytes(*gathered), text_bytes(*direct));
        // The first line takes 8 bytes and the other nine 11 each, 107 in all. As fewer than 64
        // may be pending after an add, at least one block has to go out during the loop.
        EXPECT_LT(gathered->pending_bytes(), 64u);
    }
    EXPECT_GT(gathered->pending_bytes(), 0u);
    EXPECT_LT(dir.read("gathered.txt").size(), dir.read("direct.txt").size());

    // Any other statement writes the gathered lines first.
    EXPECT_EQ(text_set(r(), *gathered), 0);
    EXPECT_EQ(gathered->pending_bytes(), 0u);
    EXPECT_EQ(dir.read("gathered.txt"), dir.read("direct.txt"));
    EXPECT_EQ(text_next(r(), *gathered), 0);
    EXPECT_EQ(stored(rec, 0), "N0      ");
    EXPECT_EQ(text_close(r(), *direct), 0);
    EXPECT_EQ(text_close(r(), *gathered), 0);
}

// With write-behind the add has already answered 0 when the disk turns out to be full. The error
// then appears at the next write-out, either as the result of text_close or from write_pending.
TEST_F(TextFiles, ADeferredWriteFailureIsReportedWhereItIsFound) {
    const auto prepare = [](testing_support::TempDir& d) { d.write("d.txt", ""); };
    const int before = calls_made(SysCallKind::write, prepare, [](runtime::Runtime& other) {
        TextFile g(TextFileDeclaration{Descriptor::string_constant("d.txt"), text_record(4), false,
                                       false});
        text_open(other, g);
    });
    for (bool through_close : {true, false}) {
        SCOPED_TRACE(through_close);
        prepare(dir);
        use_faults({Fault{SysCallKind::write, before + 1, ENOSPC, 1}});
        Descriptor rec = text_record(4);
        auto f = file(rec, "d.txt");
        ASSERT_EQ(text_open(r(), *f), 0);
        f->set_write_behind(1024);
        put_bytes(rec, 0, "ABCD");
        EXPECT_EQ(text_add(r(), *f), 0);
        // A marker value: it shows below whether a write-out replaces the current error code,
        // which a failure does and a success does not.
        r().set_error(33);
        if (through_close) {
            EXPECT_EQ(text_close(r(), *f), 999);
        } else {
            EXPECT_EQ(write_pending(r(), *f), 999);
            EXPECT_EQ(r().error(), 999);
            // The lines that could not be written are dropped and not tried again, so the second
            // call succeeds and the file stays empty.
            EXPECT_EQ(write_pending(r(), *f), 0);  // nothing left
        }
        EXPECT_EQ(dir.read("d.txt"), "");
    }
    // A write-out that succeeds leaves the current error code alone.
    prepare(dir);
    use_faults({});
    Descriptor rec = text_record(4);
    auto f = file(rec, "d.txt");
    ASSERT_EQ(text_open(r(), *f), 0);
    f->set_write_behind(1024);
    EXPECT_EQ(text_add(r(), *f), 0);
    r().set_error(33);
    EXPECT_EQ(write_pending(r(), *f), 0);
    EXPECT_EQ(r().error(), 33);
    EXPECT_EQ(dir.read("d.txt"), "\r\n");  // an all-blank record is an empty line
}

// Devices take the gathered lines one block per write; a printer port is
// written line by line, text and line end apart, so that the operator
// answers a refusal at the line where it came.
TEST_F(TextFiles, DevicesTakeBlocksWhilePortsAreWrittenLineByLine) {
    const std::string fifo = dir.file("lpt1.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    platform::Settings settings = platform::Settings::defaults(dir.path());
    settings.devices["LPT1"] = dir.file("captured.prn");
    settings.devices["LPT2"] = fifo;  // nobody reads it: not ready
    settings.device_wait_ms = 50;
    auto counts = std::make_shared<platform::SysCallCounts>();
    rt = std::make_unique<runtime::Runtime>(
        settings, platform::with_faults(platform::real_syscalls(), {}, counts));
    testing_support::install_throwing_halt(*rt);
    int asked = 0;
    r().set_critical_error_handler([&](const platform::CriticalError&) {
        ++asked;
        return platform::CriticalAnswer::fail;
    });

    constexpr int lines = 100;
    // Returns how many device writes the 100 adds caused. Anything written later, when the file is
    // closed, is not counted.
    const auto add_lines = [&](TextFile& f, Descriptor& rec) {
        const int before = counts->count(SysCallKind::write_nosignal);
        for (int i = 0; i < lines; ++i) {
            put_bytes(rec, 0, "L" + std::to_string(i));
            text_add(r(), f);
        }
        return counts->count(SysCallKind::write_nosignal) - before;
    };

    Descriptor nul_rec = text_record(8);
    auto nul = file(nul_rec, "NUL", true);
    ASSERT_EQ(text_open(r(), *nul), 0);
    nul->set_write_behind(300);  // a block holds 20 or more of these lines
    // Ten lines of 6 bytes and ninety of 7 make 690 bytes, so blocks of up to 300 give about two
    // writes inside the loop, with the rest left for the close. The upper bound is 100 / 20 = 5.
    const int block_writes = add_lines(*nul, nul_rec);
    EXPECT_EQ(text_close(r(), *nul), 0);
    EXPECT_EQ(nul->records_added(), static_cast<std::uint64_t>(lines));
    EXPECT_GE(block_writes, 2);
    EXPECT_LE(block_writes, lines / 20);

    Descriptor lpt_rec = text_record(8);
    auto lpt = file(lpt_rec, "LPT1", true);
    ASSERT_EQ(text_open(r(), *lpt), 0);
    lpt->set_write_behind(300);
    // Two writes per line, 200 in all, although write-behind was asked for: the setting has no
    // effect on a port, and nothing is ever left pending.
    EXPECT_EQ(add_lines(*lpt, lpt_rec), 2 * lines);
    EXPECT_EQ(lpt->pending_bytes(), 0u);
    EXPECT_EQ(text_close(r(), *lpt), 0);
    EXPECT_EQ(dir.read("captured.prn").substr(0, 12), "\"L0\"\r\n\"L1\"\r\n");

    // A port that refuses is asked about at every line, text and line end.
    Descriptor refusing_rec = text_record(8);
    auto refusing = file(refusing_rec, "LPT2", true);
    ASSERT_EQ(text_open(r(), *refusing), 0);
    refusing->set_write_behind(300);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NE(text_add(r(), *refusing), 0);
        // The handler answers fail both for the text and for the line end, so it is asked twice
        // per add: 2, 4, then 6 times in total. Refused lines do not count as added records.
        EXPECT_EQ(asked, 2 * i);
    }
    EXPECT_EQ(refusing->records_added(), 0u);
    text_close(r(), *refusing);
}

}  // namespace
