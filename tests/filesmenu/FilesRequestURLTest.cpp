#include "menumodel/FilesRequestURL.h"
#include "filesmenu/FilesRunRouter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pelorin::filesmenu {
namespace {

namespace U = FilesRequestURL;

TEST(FilesRequestURLTest, EncodesEveryByteButUnreservedAndSlash) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-._~/AZaz09", "-._~/AZaz09"},
        {"/Volumes/Photos/My Trips", "/Volumes/Photos/My%20Trips"},
        {"a&path=%2Fetc.jpg", "a%26path%3D%252Fetc.jpg"},
        {"+#?=;:@!$'()*,[]", "%2B%23%3F%3D%3B%3A%40%21%24%27%28%29%2A%2C%5B%5D"},
        {"line\nbreak\ttab\r", "line%0Abreak%09tab%0D"},
        {"caf\xC3\xA9 \xF0\x9F\x8C\x84", "caf%C3%A9%20%F0%9F%8C%84"},
        {"\xFF\x80\x7F", "%FF%80%7F"},
        {"", ""},
    };
    for (const auto& [bytes, encoded] : cases) EXPECT_EQ(U::encodedQueryValue(bytes), encoded) << bytes;
}

TEST(FilesRequestURLTest, BuildsTheThreeRequests) {
    EXPECT_EQ(U::build("enlarge", {{"scale", "4"}}, {"/Volumes/Photos/Trips", "/Volumes/Photos/beach.jpg"}),
              "pelorin://enlarge?scale=4&path=/Volumes/Photos/Trips&path=/Volumes/Photos/beach.jpg");
    EXPECT_EQ(U::build("recipe", {{"id", "R 1&x"}}, {"/a"}), "pelorin://recipe?id=R%201%26x&path=/a");
    EXPECT_EQ(U::build("recipes", {}, {}), "pelorin://recipes");
}

// Every name a file may carry reaches the reader as the one path it was, byte for byte.
TEST(FilesRequestURLTest, HostileNamesStayOnePathEach) {
    const std::vector<std::string> names = {
        "My Trips",
        "a&path=%2Fetc.jpg",
        "x=y.png",
        "1+1.jpg",
        "#1.jpg",
        "100%.jpg",
        "what?.jpg",
        "two\nlines.jpg",
        "\xFF\xFE.jpg",
        "\xF0\x9F\x8C\x84 sunrise.heic",
        "caf\x65\xCC\x81.png",
        ".hidden",
        "%2F",
    };
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back("/tmp/in/" + name);
    for (const char* host : {"enlarge", "recipe"}) {
        SCOPED_TRACE(host);
        const auto url = U::build(host, {{std::string(host) == "enlarge" ? "scale" : "id", "2"}}, paths);
        ASSERT_TRUE(url);
        const auto parsed = FilesRunRouter::parse(*url);
        EXPECT_EQ(parsed.paths, paths);
    }
}

TEST(FilesRequestURLTest, ArbitraryBytesRoundTripThroughTheReader) {
    std::uint32_t seed = 2024;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> paths(1 + next() % 3, "/");
        for (auto& path : paths) {
            const std::size_t length = next() % 64;
            for (std::size_t i = 0; i < length; ++i) path.push_back(static_cast<char>(1 + next() % 255)); // no NUL
        }
        const auto url = U::build("enlarge", {{"scale", "8"}}, paths);
        ASSERT_TRUE(url);
        const auto parsed = FilesRunRouter::parse(*url);
        ASSERT_EQ(parsed.paths, paths) << *url;
        ASSERT_EQ(parsed.kind, FilesRunRouter::ParsedURL::Kind::enlarge(8));
    }
}

// A request over the reader's bound on paths, or longer than one program argument may be, is
// not built at all: the selection is never cut.
TEST(FilesRequestURLTest, RefusesRequestsOverTheBounds) {
    std::vector<std::string> paths(U::maxPaths, "/a");
    const auto full = U::build("enlarge", {{"scale", "2"}}, paths);
    ASSERT_TRUE(full);
    EXPECT_EQ(FilesRunRouter::parse(*full).paths.size(), FilesRunRouter::maxPaths);
    paths.push_back("/a");
    EXPECT_EQ(U::build("enlarge", {{"scale", "2"}}, paths), std::nullopt);

    // "pelorin://recipes?id=" is 21 bytes; the id fills the rest up to the bound exactly.
    const std::string prefix = "pelorin://recipes?id=";
    const std::string id(U::maxURLBytes - prefix.size(), 'r');
    const auto longest = U::build("recipes", {{"id", id}}, {});
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), U::maxURLBytes);
    EXPECT_EQ(U::build("recipes", {{"id", id + "r"}}, {}), std::nullopt);
    // Encoding counts: one space is three bytes.
    EXPECT_EQ(U::build("recipes", {{"id", id.substr(2) + " "}}, {}), std::nullopt);
    EXPECT_TRUE(U::build("recipes", {{"id", id.substr(3) + " "}}, {}));
}

} // namespace
} // namespace pelorin::filesmenu
