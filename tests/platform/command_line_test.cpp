// The tools' command line: each form of option and value, operands among
// them, and the one-line errors.
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace {

using platform::OptionSpec;

enum { out, quiet, zip, json };
constexpr OptionSpec specs[] = {
    {out, "output", 'o', true},
    {quiet, "quiet", 'q', false},
    {zip, "begin-zip", 0, true},
    {json, "json", 0, false},
};

// The options as "name=value" (or "name"), then "| operands".
std::string shown(const platform::CommandLine& line) {
    // An error hides any options and operands parsed before it, so the error cases below compare
    // the message alone.
    if (!line.error.empty()) return "error: " + line.error;
    std::string s;
    // The name already carries its dashes and is the full one even when abbreviated: "--beg 7"
    // prints as "--begin-zip=7". An empty value prints like no value at all.
    for (const auto& o : line.options) s += o.name + (o.value.empty() ? "" : "=" + o.value) + " ";
    s += "|";
    for (const auto& a : line.operands) s += " " + a;
    return s;
}

TEST(CommandLine, FormsOfOptionsValuesAndOperands) {
    struct Case {
        std::vector<std::string> args;
        std::string expect;
    };
    // In a cluster, letters without a value are taken one by one until one needs a value, which
    // gets the rest: "-qoa.csv" is -q, then -o with "a.csv". A separate argument that starts with
    // a dash is not taken as a value, except "-" alone; an attached one such as "-o-x" or
    // "--begin-zip=-5" is.
    const Case cases[] = {
        {{"fax", "--output=a.csv", "--begin-zip", "100"}, "--output=a.csv --begin-zip=100 | fax"},
        {{"-oa.csv", "-q", "fax"}, "-o=a.csv -q | fax"},
        {{"-qo", "a.csv", "fax"}, "-q -o=a.csv | fax"},
        {{"-qoa.csv"}, "-q -o=a.csv |"},
        {{"--beg", "7", "--js"}, "--begin-zip=7 --json |"},  // unambiguous abbreviations
        {{"-o", "-", "--begin-zip=-5", "-o-x"}, "-o=- --begin-zip=-5 -o=-x |"},
        {{"mail", "--", "-q", "--json"}, "| mail -q --json"},
        {{"-", "x"}, "| - x"},
        {{"--begin-zip", "-o", "x.csv"}, "error: option '--begin-zip' needs a value"},
        {{"-o", "--json"}, "error: option '-o' needs a value"},
        {{"--output"}, "error: option '--output' needs a value"},
        {{"fax", "-o"}, "error: option '-o' needs a value"},
        {{"--quiet=yes"}, "error: option '--quiet' takes no value"},
        {{"--fast"}, "error: unknown option '--fast'"},
        {{"--fast=1"}, "error: unknown option '--fast'"},
        {{"-qx"}, "error: unknown option '-x'"},
        {{"--o"}, "error: option '--output' needs a value"},
        {{"--"}, "|"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // The joined arguments are printed on failure, as the loop gives no other sign of which
        // case broke.
        EXPECT_EQ(shown(platform::parse_command_line("t", c.args, specs)), c.expect) << joined;
    }
}

TEST(CommandLine, AmbiguousPrefixNamesTheCandidates) {
    // Both names start with "en" and differ at the third letter, so "--en" fits two options and
    // "--enc" just one.
    constexpr OptionSpec two[] = {{0, "end-zip", 0, true}, {1, "encoding", 0, true}};
    // The candidates are listed in table order, not alphabetically.
    EXPECT_EQ(platform::parse_command_line("t", {"--en", "x"}, two).error,
              "ambiguous option '--en' (--end-zip, --encoding)");
    EXPECT_EQ(shown(platform::parse_command_line("t", {"--enc", "x"}, two)), "--encoding=x |");
}

}  // namespace
