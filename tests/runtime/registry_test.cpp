// The open-file registry: one entry per path, listing order, closing at program end.
#include "runtime/registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using runtime::FileKind;
using runtime::OpenFileRegistry;
using runtime::RegisteredFile;
using runtime::RegistryEntry;

// Exercises the registry of open files: which entries it takes, how it orders them and how it
// closes what is left. Adding refuses a path that is already present and, when the registry is
// full, a new one; removing an entry frees both its path and its place. Closing everything calls
// each owner and hands entries without an owner to a callback. Recorder plays the owning file and
// logs its closings, so order and repeats can be checked.
TEST(Registry, KindNames) {
    const std::vector<std::pair<FileKind, std::string_view>> cases = {
        {FileKind::FILE, "FILE"}, {FileKind::KEY, "KEY"}, {FileKind::INDX, "INDX"},
        {FileKind::MEMO, "MEMO"}, {FileKind::DOS, "DOS"}, {FileKind::RPT, "RPT"},
        {FileKind::OTHR, "OTHR"},
    };
    for (auto [kind, name] : cases) EXPECT_EQ(runtime::kind_name(kind), name);
}

TEST(Registry, PathOnceInRegistrationOrder) {
    OpenFileRegistry reg;
    EXPECT_EQ(reg.add({"C:\\LIST\\DBASE.DAT", FileKind::FILE, 5, nullptr}),
              OpenFileRegistry::AddResult::added);
    EXPECT_EQ(reg.add({"C:\\OUT.TXT", FileKind::DOS, 6, nullptr}),
              OpenFileRegistry::AddResult::added);
    EXPECT_EQ(reg.add({"C:\\LIST\\DBASE.K01", FileKind::KEY, 7, nullptr}),
              OpenFileRegistry::AddResult::added);
    EXPECT_EQ(reg.add({"C:\\OUT.TXT", FileKind::FILE, 9, nullptr}),
              OpenFileRegistry::AddResult::already_registered);

    ASSERT_EQ(reg.entries().size(), 3u);
    EXPECT_EQ(reg.entries()[0].path, "C:\\LIST\\DBASE.DAT");
    EXPECT_EQ(reg.entries()[1].path, "C:\\OUT.TXT");
    EXPECT_EQ(reg.entries()[1].handle, 6) << "the refused second entry must not replace the first";
    EXPECT_EQ(reg.entries()[2].path, "C:\\LIST\\DBASE.K01");

    reg.remove("C:\\OUT.TXT");
    EXPECT_FALSE(reg.contains("C:\\OUT.TXT"));
    EXPECT_EQ(reg.find("C:\\OUT.TXT"), nullptr);
    ASSERT_NE(reg.find("C:\\LIST\\DBASE.K01"), nullptr);
    EXPECT_EQ(reg.find("C:\\LIST\\DBASE.K01")->kind, FileKind::KEY);
    EXPECT_EQ(reg.add({"C:\\OUT.TXT", FileKind::DOS, 8, nullptr}),
              OpenFileRegistry::AddResult::added);
    // A path added again after removal goes to the end and does not get its old place back.
    EXPECT_EQ(reg.entries().back().path, "C:\\OUT.TXT");
}

TEST(Registry, FullRegistryRefusesNewPaths) {
    OpenFileRegistry reg(2);
    EXPECT_EQ(reg.add({"C:\\A", FileKind::DOS, 5, nullptr}), OpenFileRegistry::AddResult::added);
    EXPECT_EQ(reg.add({"C:\\B", FileKind::DOS, 6, nullptr}), OpenFileRegistry::AddResult::added);
    EXPECT_EQ(reg.add({"C:\\C", FileKind::DOS, 7, nullptr}), OpenFileRegistry::AddResult::full);
    // A known path is reported as such even when the registry is full, so the duplicate check has
    // to win over the capacity check.
    EXPECT_EQ(reg.add({"C:\\A", FileKind::DOS, 7, nullptr}),
              OpenFileRegistry::AddResult::already_registered);
    reg.remove("C:\\A");
    EXPECT_EQ(reg.add({"C:\\C", FileKind::DOS, 7, nullptr}), OpenFileRegistry::AddResult::added);
}

// A file that records when it is closed and may unregister its entries itself.
class Recorder : public RegisteredFile {
  public:
    Recorder(std::vector<std::string>& log, std::string name,
             OpenFileRegistry* unregister_from = nullptr)
        : log_(log), name_(std::move(name)), reg_(unregister_from) {}
    void close_at_exit() override {
        log_.push_back(name_);
        // This changes the registry while its close_all() is still running, so close_all() cannot
        // rely on an iterator kept across the call.
        if (reg_) reg_->remove_owner(this);
    }

  private:
    // Held by reference so that several recorders write to one log in order; the log must outlive
    // them.
    std::vector<std::string>& log_;
    std::string name_;
    OpenFileRegistry* reg_;
};

// Going back from the last entry, DBASE.K01 leads to the data owner first, which closes once and
// takes its three entries with it. OUT.TXT then leads to the text owner, so "data" comes before
// "text".
TEST(Registry, CloseAllClosesEveryOwnerOnceLastFirst) {
    std::vector<std::string> log;
    OpenFileRegistry reg;
    Recorder data(log, "data", &reg);  // unregisters its three entries itself
    Recorder text(log, "text");        // leaves its entry for the registry
    std::vector<std::uint16_t> unowned_closed;

    reg.add({"C:\\DBASE.DAT", FileKind::FILE, 5, &data});
    reg.add({"C:\\DBASE.MEM", FileKind::MEMO, 6, &data});
    reg.add({"C:\\OUT.TXT", FileKind::DOS, 7, &text});
    reg.add({"C:\\DBASE.K01", FileKind::KEY, 8, &data});
    reg.add({"C:\\RAW.BIN", FileKind::OTHR, 9, nullptr});

    // The callback gets only entries whose owner is null, here handle 9; owned handles are left to
    // their owners.
    reg.close_all([&](const RegistryEntry& e) { unowned_closed.push_back(e.handle); });
    EXPECT_TRUE(reg.entries().empty());
    EXPECT_EQ(log, (std::vector<std::string>{"data", "text"}));
    EXPECT_EQ(unowned_closed, (std::vector<std::uint16_t>{9}));

    reg.close_all();  // nothing left: no second close
    EXPECT_EQ(log.size(), 2u);
}

}  // namespace
