#include "platform/Json.h"
#include "platform/Url.h"

#include <gtest/gtest.h>

using namespace pelorin::platform;

TEST(UrlTest, PercentDecodingAcceptsOnlyWholeEscapesAndUtf8) {
    // Text decoding refuses bytes that are not UTF-8; byte decoding keeps them as they are.
    struct Case {
        std::string_view text;
        std::optional<std::string> decoded;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a%20b", "a b", "a b"},
        {"%C3%A9t%c3%a9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"100%", std::nullopt, std::nullopt},
        {"%4", std::nullopt, std::nullopt},
        {"%zz", std::nullopt, std::nullopt},
        {"%FF", std::nullopt, "\xFF"},                 // not UTF-8
        {"%C0%AF", std::nullopt, "\xC0\xAF"},         // overlong "/"
        {"%ED%A0%80", std::nullopt, "\xED\xA0\x80"}, // surrogate
        {"%F0%9F%98", std::nullopt, "\xF0\x9F\x98"}, // cut sequence
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url::percentDecoded(c.text), c.decoded) << c.text;
        EXPECT_EQ(url::percentDecodedBytes(c.text), c.bytes) << c.text;
    }
}

TEST(JsonNestingTest, CountsBracketsOutsideStringsOnly) {
    EXPECT_TRUE(json::nestingWithin("[[1]]", 2));
    EXPECT_FALSE(json::nestingWithin("[[[1]]]", 2));
    EXPECT_TRUE(json::nestingWithin(R"({"a":"[[[[\"{{{"})", 1));
    EXPECT_TRUE(json::nestingWithin("[1],[2],[3]", 1));
}
