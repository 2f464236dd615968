#include "platform/Json.h"
#include "platform/Url.h"

#include <gtest/gtest.h>

using namespace pelorin::platform;

TEST(UrlTest, PercentDecodingAcceptsOnlyWholeEscapesAndUtf8) {
    struct Case {
        std::string_view text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%C3%A9t%c3%a9", "\xC3\xA9t\xC3\xA9"},
        {"100%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
        {"%FF", std::nullopt},          // not UTF-8
        {"%C0%AF", std::nullopt},       // overlong "/"
        {"%ED%A0%80", std::nullopt},    // surrogate
        {"%F0%9F%98", std::nullopt},    // cut sequence
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(url::percentDecoded(c.text), c.decoded) << c.text;
}

TEST(JsonNestingTest, CountsBracketsOutsideStringsOnly) {
    EXPECT_TRUE(json::nestingWithin("[[1]]", 2));
    EXPECT_FALSE(json::nestingWithin("[[[1]]]", 2));
    EXPECT_TRUE(json::nestingWithin(R"({"a":"[[[[\"{{{"})", 1));
    EXPECT_TRUE(json::nestingWithin("[1],[2],[3]", 1));
}
