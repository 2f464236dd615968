#include "platform/Url.h"
#include "platform/Json.h"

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
        {"%FF", std::nullopt, "\xFF"},               // not UTF-8
        {"%C0%AF", std::nullopt, "\xC0\xAF"},        // overlong "/"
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

// A path in a document: UTF-8 paths stay as they are; any other, and one that could be taken for
// the other form, becomes a file URI; the reader gets the same bytes back either way.
TEST(JsonPathTextTest, KeepsUtf8PathsAndRoundTripsEveryOther) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"/home/u/photo.jpg", "/home/u/photo.jpg"},
        {"/home/u/Caf\xC3\xA9 2.jpg", "/home/u/Caf\xC3\xA9 2.jpg"},
        {"/home/u/line\nbreak %41.jpg", "/home/u/line\nbreak %41.jpg"},
        {"photo.jpg", "photo.jpg"},
        {"/home/u/bad\xFF.jpg", "file:///home/u/bad%FF.jpg"},
        {"/d\xE9j\xE0/Caf\xC3\xA9 #1%.jpg", "file:///d%E9j%E0/Caf%C3%A9%20%231%25.jpg"},
        {"bad\xFF.jpg", "file:bad%FF.jpg"}, // a bare name keeps no "/" in its text
        {"file:x.jpg", "file:file:x.jpg"},  // a name that reads like the other form
        {"file:\xFF", "file:file:%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::pathText(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(json::pathBytes(json::pathText(c.bytes)), c.bytes) << c.bytes;
        EXPECT_EQ(json::pathFromText(json::pathText(std::filesystem::path(c.bytes))).native(), c.bytes);
        // Through a JSON document and back.
        auto parsed = json::parse(json::write(json::Json{{"path", json::pathText(c.bytes)}}));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(json::pathBytes((*parsed)["path"].get<std::string>()), c.bytes);
    }
    // Texts that are no such URI stand for themselves.
    for (std::string_view text : {"file:%zz", "file://host/x", "file:///a%00b", "file:", "file://"})
        EXPECT_EQ(json::pathBytes(text), text);
    EXPECT_EQ(json::pathOfFileURL("file://localhost/a%20b"), "/a b");
    EXPECT_EQ(json::pathOfFileURL("file:///a%FF"), "/a\xFF");
    EXPECT_FALSE(json::pathOfFileURL("file:a"));
    EXPECT_FALSE(json::pathOfFileURL("file:///a%0"));
    EXPECT_EQ(json::fileURL("/a b/\xFF"), "file:///a%20b/%FF");
}
