// The command tail, the destination's kind, block sizes and progress.
#include "redirector/redirect_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace redirector {
namespace {

using namespace std::string_literals;

// One raw tail and what should come of it. For a refused tail only the source name is compared, so
// the destination and device values of those rows are never looked at.
struct TailCase {
    std::string tail;
    bool accepted;
    std::string source;
    std::string destination;
    bool device;
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

// The raw tail goes through the same three steps in order: trimming, splitting at the byte 255,
// then classifying the destination.
TEST_P(CommandTail, SplitsAndClassifies) {
    const TailCase& c = GetParam();
    RedirectJob job;
    job.command_text = command_text_from_tail(c.tail);
    EXPECT_EQ(parse_command_tail(job), c.accepted);
    EXPECT_EQ(job.source_name, c.source);
    if (!c.accepted) return;
    EXPECT_EQ(job.destination_name, c.destination);
    classify_destination(job);
    EXPECT_EQ(job.destination_is_device, c.device);
}

// A hex escape swallows every hex digit that follows it, so rows whose destination starts with a
// letter from A to F split the literal after \xff. The s suffix keeps zero bytes that a plain
// literal would end at. Just one trailing colon is dropped: LPT1:: leaves LPT1:, which is no
// device name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTail,
    ::testing::Values(TailCase{"PRINT.TMP\xffLPT1", true, "PRINT.TMP", "LPT1", true},
                      TailCase{"PRINT.TMP", false, "PRINT.TMP", "", false},
                      TailCase{"PRINT.TMP\xff    ", false, "PRINT.TMP", "", false},
                      TailCase{"PRINT.TMP\xff:", false, "PRINT.TMP", "", false},
                      TailCase{"PRINT.TMP\xff:  \0"s, false, "PRINT.TMP", "", false},
                      TailCase{"  \tC:\\SPOOL\\A B  \xfflpt1:  ", true, "C:\\SPOOL\\A B  ", "lpt1",
                               true},
                      TailCase{"X\xffLPT1::", true, "X", "LPT1:", false},
                      TailCase{"X\xfflpt4", true, "X", "lpt4", false},
                      TailCase{"X\xffNUL", true, "X", "NUL", false},
                      TailCase{"X\xffLPT1.PRN", true, "X", "LPT1.PRN", false},
                      TailCase{"X\xff"
                               "com4 \0 \0"s,
                               true, "X", "com4", true},
                      TailCase{"X\xff"
                               "Aux:",
                               true, "X", "Aux", true},
                      TailCase{"X\xffpRn", true, "X", "pRn", true},
                      TailCase{"X\xff"
                               "COM5",
                               true, "X", "COM5", false},
                      TailCase{"X\xff LPT1", true, "X", " LPT1", false},
                      TailCase{"X\xffOUT\xffTWO", true, "X", "OUT\xffTWO", false},
                      TailCase{"\xffLPT2", true, "", "LPT2", true}));

TEST(CommandText, DropsLeadingBlanksTabsThenBlanksAndZeros) {
    EXPECT_EQ(command_text_from_tail(" \t \0 \0X Y"s), "X Y");
    // Tabs count only before the first blank-or-zero run is done with.
    EXPECT_EQ(command_text_from_tail(" \0\tX"s), "\tX");
    EXPECT_EQ(command_text_from_tail("\t\t"), "");
    // A tail holds at most 127 bytes, so the other 73 are cut.
    EXPECT_EQ(command_text_from_tail(std::string(200, 'a')).size(), 127u);
}

TEST(CommandText, ArgumentsAreJoinedBySingleBlanksAndCut) {
    std::vector<std::string_view> args = {"SRC", "NAME\xffLPT1"};
    EXPECT_EQ(command_tail_from_arguments(args), "SRC NAME\xffLPT1");
    EXPECT_EQ(command_tail_from_arguments({}), "");
    const std::string big(100, 'x');
    std::vector<std::string_view> many = {big, big, big};
    const std::string tail = command_tail_from_arguments(many);
    // The cut falls inside the second argument: 100 + 1 blank + 26 = 127, and nothing of the third
    // is left.
    EXPECT_EQ(tail, big + " " + std::string(26, 'x'));
}

TEST(BlockSize, FollowsTheSourceLengthAndIsOneForDevices) {
    // Each threshold is tested on both sides, one byte below it and exactly on it. The last length
    // does not fit 32 bits.
    const std::pair<std::int64_t, std::int16_t> table[] = {
        {0, 16},       {999, 16},     {1000, 128},    {9999, 128},
        {10000, 1024}, {99999, 1024}, {100000, 2048}, {5'000'000'000, 2048}};
    for (const auto& [length, size] : table) {
        EXPECT_EQ(block_size_for(length, false), size) << length;
        EXPECT_EQ(block_size_for(length, true), 1) << length;
    }
}

TEST(Progress, PercentOfPositionCappedAtHundred) {
    // A 100-byte source in 16-byte blocks and a last one of 4.
    const std::int64_t positions[] = {17, 33, 49, 65, 81, 97, 101};
    // A position is one past the bytes done: after the first 16 bytes it is 17, shown as 17%. At
    // the end it is 101, which the cap turns into 100.
    const std::int16_t shown[] = {17, 33, 49, 65, 81, 97, 100};
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        EXPECT_EQ(progress_percent(positions[i], 100), shown[i]);
    }
    // Past 21,474,836 bytes the product no longer fits 32 bits.
    EXPECT_EQ(progress_percent(25'000'001, 30'000'000), 83);
    // Here the operands themselves need 64 bits, not just their product.
    EXPECT_EQ(progress_percent(3'000'000'001, 4'000'000'000), 75);
    // A length of zero yields 0 instead of a division by zero.
    EXPECT_EQ(progress_percent(1, 0), 0);
}

}  // namespace
}  // namespace redirector
