// Text written as a JSON string, as the reports and the JSON lines dump write it.
#include <gtest/gtest.h>

#include <string>

#include "platform/text_encoding.h"

namespace {

using platform::JsonHighBytes;

struct Case {
    std::string text;
    JsonHighBytes high;
    std::string json;
};

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsTheRest) {
    using namespace std::string_literals;
    const Case cases[] = {
        {"", JsonHighBytes::as_is, R"("")"},
        {"DBASE.K02", JsonHighBytes::as_is, R"("DBASE.K02")"},
        {R"(say "hi" \ bye)", JsonHighBytes::as_is, R"("say \"hi\" \\ bye")"},
        {"a\bb\fc\nd\re\tf", JsonHighBytes::as_is, R"("a\bb\fc\nd\re\tf")"},
        {"\x01\x1f"s + '\0' + "x", JsonHighBytes::as_is, R"("\u0001\u001f\u0000x")"},
        {"\x7f ~", JsonHighBytes::as_is, "\"\x7f ~\""},
        // UTF-8 stands as it is; bytes of a code page become code points of their value.
        {"Gr\xc3\xbc\xc3\x9f", JsonHighBytes::as_is, "\"Gr\xc3\xbc\xc3\x9f\""},
        {"\x80Z\xe1\xff", JsonHighBytes::code_points, R"("\u0080Z\u00e1\u00ff")"},
        {"\"\n\x05", JsonHighBytes::code_points, R"("\"\n\u0005")"},
    };
    for (const Case& c : cases) {
        std::string out = "[";
        platform::append_json_string(out, c.text, c.high);
        EXPECT_EQ(out, "[" + c.json) << c.json;
        if (c.high == JsonHighBytes::as_is) {
            EXPECT_EQ(platform::json_string(c.text), c.json);
        }
    }
}

}  // namespace
