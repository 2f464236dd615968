/*
 * Feeds JSON texts to UpdateManifest::parse and single links to UpdateManifest::trustedURL, and
 * compares what comes back with exact values. A small builder splices together documents that are
 * valid except for the part a test wants to break, so a failure points at one rule. The tests go
 * from a full manifest through wrong optional and required fields to the size limit, and end with
 * the link rule that the download and notes fields also have to pass. They share no state and can
 * run in any order.
 */
#include "app/updates/UpdateManifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pelorin::app {
namespace {

// The version goes in raw, so the caller supplies its quotes: "\"2.0\"" makes a JSON string and
// "2" a number. The extra text lands after the closing quote of notes and therefore has to start
// with a comma.
std::string manifest(const std::string& version, const std::string& download = "https://pelorin.app/download",
                     const std::string& notes = "https://pelorin.app/notes", const std::string& extra = "") {
    return R"({"version":)" + version + R"(,"download":")" + download + R"(","notes":")" + notes + "\"" + extra + "}";
}

TEST(UpdateManifestTest, ParsesAValidManifest) {
    // The \t inside the raw string is a JSON escape, so the version arrives with a leading space
    // and a trailing tab, and both must be trimmed. The unknown key "other" must not make the
    // parse fail.
    const auto m = UpdateManifest::parse(
        R"({"version":" 2.1.0\t","build":"210","released":"2026-12-01","download":"https://pelorin.app/dl/2.1",
            "notes":"https://www.pelorin.app/notes?v=2.1","other":[1,2]})");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (UpdateManifest{.version = "2.1.0",
                                  .build = "210",
                                  .released = "2026-12-01",
                                  .download = "https://pelorin.app/dl/2.1",
                                  .notes = "https://www.pelorin.app/notes?v=2.1"}));
}

// A wrong type in an optional field drops only that field; in version or download it rejects the
// whole document, as the next test shows.
TEST(UpdateManifestTest, OptionalFieldsThatAreNotStringsAreNil) {
    const auto m = UpdateManifest::parse(
        manifest("\"2.0\"", "https://pelorin.app/d", "https://pelorin.app/n", R"(,"build":210,"released":null)"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->build, std::nullopt);
    EXPECT_EQ(m->released, std::nullopt);
}

TEST(UpdateManifestTest, InvalidDocumentsAreRejectedWhole) {
    // The brackets balance, so this is well-formed JSON and only its nesting depth can cause the
    // rejection.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // After the first four, each body breaks exactly one thing, so a case that starts to parse
    // names the check that was lost. The last one holds the byte 0xff, which is never valid in
    // UTF-8.
    const std::string cases[] = {
        "",
        "not json",
        R"([{"version":"2.0"}])",
        R"("2.0")",
        manifest("2"), // version is a number
        manifest("null"),
        manifest("\"2.0b1\""),
        manifest("\"\""),
        R"({"download":"https://pelorin.app/d","notes":"https://pelorin.app/n"})",
        R"({"version":"2.0","notes":"https://pelorin.app/n"})",
        R"({"version":"2.0","download":"https://pelorin.app/d"})",
        R"({"version":"2.0","download":5,"notes":"https://pelorin.app/n"})",
        manifest("\"2.0\"", "http://pelorin.app/d"),
        manifest("\"2.0\"", "https://pelorin.app/d", "https://evilpelorin.app/n"),
        manifest("\"2.0\"", "https://pelorin.app.evil.com/d"),
        R"({"version":"2.0","download":"https://pelorin.app/d","notes":"https://pelorin.app/n","x":)" + deep + "}",
        manifest("\"2.0\"") + " trailing",
        "{\"version\":\"2.0\xff\",\"download\":\"https://pelorin.app/d\",\"notes\":\"https://pelorin.app/n\"}",
    };
    for (const auto& body : cases) EXPECT_FALSE(UpdateManifest::parse(body)) << body;
}

TEST(UpdateManifestTest, SizeLimitIsInclusive) {
    // The extra text opens the pad string and leaves it open, so the builder's closing brace
    // becomes the first character of the padding. The two characters added at the end close the
    // string and the object, which is why 2 is subtracted: base + (max - base - 2) + 2 = max.
    const std::string base = manifest("\"2.0\"", "https://pelorin.app/d", "https://pelorin.app/n", R"(,"pad":")");
    std::string exact = base + std::string(UpdateManifest::maxBodyBytes - base.size() - 2, 'x') + "\"}";
    // The literal sizes pin maxBodyBytes itself; without them a changed limit would go unnoticed,
    // since both bodies are derived from it.
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_TRUE(UpdateManifest::parse(exact));
    std::string over = base + std::string(UpdateManifest::maxBodyBytes - base.size() - 1, 'x') + "\"}";
    ASSERT_EQ(over.size(), 65537u);
    EXPECT_FALSE(UpdateManifest::parse(over));
}

TEST(UpdateManifestTest, TrustedLinkRule) {
    struct Case {
        const char* link;
        bool trusted;
    };
    const Case cases[] = {
        {"https://pelorin.app/", true},
        {"https://pelorin.app", true},
        {"https://www.pelorin.app/download/Pelorin.tar.gz", true},
        {"https://PELORIN.APP/notes", true},
        {"https://a.b.pelorin.app:8443/x?y=1#z", true},
        {"https://user:pw@pelorin.app/x", true},
        {"http://pelorin.app/", false},
        {"HTTPS://pelorin.app/", false},
        {"ftp://pelorin.app/", false},
        {"https://evilpelorin.app/", false},
        {"https://pelorin.app.evil.com/", false},
        {"https://pelorin.app@evil.com/", false},
        {"https://evil.com/?pelorin.app", false},
        {"https://evil.com#@pelorin.app", false},
        {"https:///path", false},
        {"https://", false},
        {"pelorin.app/download", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://pelorin.app/a b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto trusted = UpdateManifest::trustedURL(std::string_view(c.link));
        EXPECT_EQ(trusted.has_value(), c.trusted) << c.link;
        // An accepted link comes back exactly as written; the uppercase host is not normalised.
        if (trusted) EXPECT_EQ(*trusted, c.link);
    }
    // The same rule can be asked of a JSON value by pointer, where a value that is not a string
    // and a null pointer both give no link.
    const nlohmann::json number = 5;
    EXPECT_FALSE(UpdateManifest::trustedURL(&number));
    EXPECT_FALSE(UpdateManifest::trustedURL(static_cast<const nlohmann::json*>(nullptr)));
}

} // namespace
} // namespace pelorin::app
