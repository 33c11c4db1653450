// kav2csv's options reach the fields of BatchOptions they name.
#include <gtest/gtest.h>

#include "export/batch.h"

namespace {

using exportrun::BatchOptions;
using exportrun::SelectionTexts;

// Parses kav2csv argument lists and compares the resulting BatchOptions with what was asked for;
// an empty string from the parser means success. The first test gives one selection option at a
// time and looks at all eight texts each time, so that two options swapped or sharing a field
// would fail. The second covers switches, values and defaults.
TEST(BatchOptions, EachSelectionReachesItsOwnText) {
    struct Case {
        const char* option;
        std::string SelectionTexts::*text;
    };
    const Case cases[] = {
        {"--begin-zip", &SelectionTexts::begin_zip},
        {"--end-zip", &SelectionTexts::end_zip},
        {"--date-sent", &SelectionTexts::date_sent},
        {"--media-code", &SelectionTexts::media_code},
        {"--circulation", &SelectionTexts::circulation},
        {"--freq-code", &SelectionTexts::freq_code},
        {"--user4-code", &SelectionTexts::user4_code},
        {"--follow-up-code", &SelectionTexts::follow_up_code},
    };
    for (const Case& c : cases) {
        BatchOptions o;
        ASSERT_EQ(exportrun::parse_batch_arguments({"fax", c.option, "12", "-o", "x"}, o), "")
            << c.option;
        for (const Case& other : cases)
            EXPECT_EQ(o.selections.*other.text, other.text == c.text ? "12" : "")
                << c.option << " " << other.option;
    }
}

TEST(BatchOptions, SwitchesAndValues) {
    BatchOptions o;
    // -qC groups two short options: q takes no value, and C takes the next argument, list. Latin1
    // comes back in lower case.
    ASSERT_EQ(exportrun::parse_batch_arguments({"mail", "--header", "--wait", "2.5", "--encoding",
                                                "Latin1", "--json", "-qC", "list", "--output=-"},
                                               o),
              "");
    EXPECT_TRUE(o.mail);
    EXPECT_TRUE(o.header);
    EXPECT_EQ(o.wait_seconds, 2.5);
    EXPECT_EQ(o.encoding, "latin1");
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.directory, "list");
    EXPECT_EQ(o.output, "-");

    // With just the command and an output given, the other fields show their defaults.
    BatchOptions d;
    ASSERT_EQ(exportrun::parse_batch_arguments({"fax", "-o", "x"}, d), "");
    EXPECT_FALSE(d.header);
    EXPECT_EQ(d.wait_seconds, 0);
    EXPECT_EQ(d.encoding, "cp437");
    EXPECT_EQ(d.directory, ".");
}

}  // namespace
