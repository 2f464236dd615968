/*
 * Checks how request URLs are read. In the main table a URL goes through the local parse helper,
 * which turns a thrown ParseError into a plain value, so accepted and refused requests are
 * compared the same way. The other tests cover the limit on the number of paths, random text and
 * the error's name. PrintTo stands outside the unnamed namespace, in the namespace of the type it
 * prints, because GoogleTest finds it by argument-dependent lookup.
 */
#include "filesmenu/FilesRunRouter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <variant>

namespace pelorin::filesmenu {

// Readable failure messages for parse results.
void PrintTo(const FilesRunRouter::ParsedURL& p, std::ostream* os) {
    // Indexed by the enum's numeric value, so the names must stay in the order of the enumerators.
    static const char* kinds[] = {"enlarge", "recipe", "recipes"};
    *os << kinds[static_cast<int>(p.kind.kind)] << "(scale " << p.kind.scale << ", id "
        << (p.kind.id ? "\"" + *p.kind.id + "\"" : std::string("none")) << ") paths [";
    for (const auto& path : p.paths) *os << path.substr(0, 40) << (path.size() > 40 ? "…" : "") << " ";
    *os << "]";
}

namespace {

using Router = FilesRunRouter;
using Kind = Router::ParsedURL::Kind;
using E = Router::ParseError::Case;
using Outcome = std::variant<Router::ParsedURL, E>;

// Catches ParseError alone; another exception escapes and fails the test that called it.
Outcome parse(const std::string& url) {
    try {
        return Router::parse(url);
    } catch (const Router::ParseError& e) {
        return e.errorCase();
    }
}

Router::ParsedURL ok(Kind kind, std::vector<std::string> paths) { return {kind, std::move(paths)}; }

struct Case {
    std::string url;
    Outcome expected;
};

// The order of the checks decides which error a request with several faults gets: host first, then
// scale or id, then paths. scale=5 with no path is invalidScale, while scale=2 with no path is
// invalidPaths.
TEST(FilesRunRouterTest, ParsesRequestsInThePartOrder) {
    // A scale is read as a whole decimal number after percent-decoding: 04 gives 4 and both +8 and
    // %2B8 give 8, but 4.0, 0x4 and a leading space are refused. The first of a repeated key
    // counts, even when it is bad: scale=8&scale=3 gives 8, and scale=3&scale=8 fails.
    const std::vector<Case> cases = {
        {"pelorin://enlarge?scale=4&path=/a.jpg&path=/b", ok(Kind::enlarge(4), {"/a.jpg", "/b"})},
        {"pelorin://upscale?scale=2&path=/a.jpg", ok(Kind::enlarge(2), {"/a.jpg"})},
        {"pelorin://Enlarge?scale=4&path=/a.jpg", E::unknownHost},
        {"pelorin://enlarge?scale=3&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=16&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=-2&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=4.0&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=0x4&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=%204&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale&path=/a", E::invalidScale},
        {"pelorin://enlarge?path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=99999999999999999999999&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=04&path=/a", ok(Kind::enlarge(4), {"/a"})},
        {"pelorin://enlarge?scale=%2B8&path=/a", ok(Kind::enlarge(8), {"/a"})},
        {"pelorin://enlarge?scale=+8&path=/a", ok(Kind::enlarge(8), {"/a"})},
        {"pelorin://enlarge?scale=8&scale=3&path=/a", ok(Kind::enlarge(8), {"/a"})},
        {"pelorin://enlarge?scale=3&scale=8&path=/a", E::invalidScale},
        {"pelorin://enlarge?scale=5", E::invalidScale},
        {"pelorin://enlarge?scale=2", E::invalidPaths},
        {"pelorin://enlarge?scale=2&path=relative/a.jpg&path=&path", E::invalidPaths},
        {"pelorin://enlarge?scale=2&path=file:///a.jpg", E::invalidPaths},
        {"pelorin://enlarge?scale=2&path=/a&path=rel&path=/a", ok(Kind::enlarge(2), {"/a", "/a"})},
        {"pelorin://enlarge?scale=2&Path=/a", E::invalidPaths},
        {"pelorin://enlarge?scale=2&path=/My%20Photos/a.jpg", ok(Kind::enlarge(2), {"/My Photos/a.jpg"})},
        {"pelorin://enlarge?scale=2&path=/x%2Fy?z=1", ok(Kind::enlarge(2), {"/x/y?z=1"})},
        {"pelorin://enlarge?scale=2&path=/caf%C3%A9", ok(Kind::enlarge(2), {"/café"})},
        {"pelorin://enlarge?scale=2&path=/a#path=/b", ok(Kind::enlarge(2), {"/a"})},
        {"pelorin://recipe?path=/a.jpg", E::missingID},
        {"pelorin://recipe?id=&path=/a.jpg", E::missingID},
        {"pelorin://recipe?id&path=/a.jpg", E::missingID},
        {"pelorin://recipe?id=&id=R1&path=/a.jpg", E::missingID},
        {"pelorin://recipe?id=R1", E::invalidPaths},
        {"pelorin://recipe?id=%20R1%20&path=/a.jpg", ok(Kind::recipe(" R1 "), {"/a.jpg"})},
        {"pelorin://recipe?id=R1&id=R2&path=/a.jpg&path=/b", ok(Kind::recipe("R1"), {"/a.jpg", "/b"})},
        {"pelorin://recipes", ok(Kind::recipes(std::nullopt), {})},
        {"pelorin://recipes?id", ok(Kind::recipes(std::nullopt), {})},
        {"pelorin://recipes?id=", ok(Kind::recipes(std::string()), {})},
        {"pelorin://recipes?id=R1&path=/a.jpg", ok(Kind::recipes(std::string("R1")), {})},
        {"pelorin:enlarge?scale=2&path=/a.jpg", E::unknownHost},
        {"pelorin://settings?scale=2&path=/a.jpg", E::unknownHost},
        {"pelorin://agent?job=1", E::unknownHost},
        {"pelorin:///enlarge?scale=2&path=/a", E::unknownHost},
        {"enlarge?scale=2&path=/a", E::unknownHost},
        {"", E::unknownHost},
        // Not URLs at all: raw spaces, controls, broken escapes.
        {"pelorin://enlarge?scale=2&path=/a b", E::unknownHost},
        {"pelorin://enlarge?scale=2&path=/a%zz", E::unknownHost},
        {"pelorin://enlarge?scale=2&path=/a%2", E::unknownHost},
        {std::string("pelorin://enlarge?scale=2&path=/a\n"), E::unknownHost},
        // Hostile values: a NUL inside a path, over-long paths.
        {"pelorin://enlarge?scale=2&path=/a%00.jpg", E::invalidPaths},
        // Paths are bytes (Linux file names need not be UTF-8); scale and id stay UTF-8 text.
        {"pelorin://enlarge?scale=2&path=/%FF", ok(Kind::enlarge(2), {"/\xFF"})},
        {"pelorin://enlarge?scale=2&path=/a%C0%AF%FE.jpg&path=/b", ok(Kind::enlarge(2), {"/a\xC0\xAF\xFE.jpg", "/b"})},
        {"pelorin://enlarge?scale=2%FF&path=/a", E::invalidScale},
        {"pelorin://recipe?id=R%FF&path=/a", E::missingID},
        {"pelorin://recipe?id=R%FF&id=R1&path=/a", E::missingID},
        {"pelorin://recipes?id=R%FF", ok(Kind::recipes(std::nullopt), {})},
        {"pelorin://enl%FFarge?scale=2&path=/a", E::unknownHost},
        {"pelorin://enlarge?scale=2&path=/" + std::string(5000, 'a'), E::invalidPaths},
        {"pelorin://enlarge?scale=2&path=/" + std::string(4000, 'a'),
         ok(Kind::enlarge(2), {"/" + std::string(4000, 'a')})},
        // Hosts with user, port and case: only the exact host counts.
        {"pelorin://user@enlarge:80?scale=2&path=/a", ok(Kind::enlarge(2), {"/a"})},
        {"pelorin://enlarge:x?scale=2&path=/a", E::unknownHost},
        {"pelorin://ENLARGE?scale=2&path=/a", E::unknownHost},
    };
    // For paths, the table expects relative, empty and valueless entries to be passed over, and
    // the request to fail when none is left: /a, rel, /a gives /a twice, repeats kept. A lone path
    // with a NUL or of 5001 bytes is refused; 4001 bytes pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 120));
        // recipe needs an id that is UTF-8 and not empty, whereas recipes can do without: id with
        // no = or with bad bytes gives none, id= gives an empty string, and paths are left out of
        // the result.
        EXPECT_EQ(parse(c.url), c.expected);
    }
}

// Empty query items do not use up the limit: with 20000 of them between id and path the request
// still parses.
TEST(FilesRunRouterTest, BoundsTheNumberOfPaths) {
    std::string url = "pelorin://enlarge?scale=2";
    // Fills the limit exactly. Numbering starts at 0, so the last path accepted is /p followed by
    // maxPaths - 1.
    for (std::size_t i = 0; i < Router::maxPaths; ++i) url += "&path=/p" + std::to_string(i);
    const auto accepted = Router::parse(url);
    EXPECT_EQ(accepted.paths.size(), Router::maxPaths);
    EXPECT_EQ(accepted.paths.back(), "/p" + std::to_string(Router::maxPaths - 1));

    // One past the limit refuses the whole request; the list is not cut short.
    url += "&path=/one-too-many";
    EXPECT_EQ(parse(url), Outcome(E::invalidPaths));
    // Relative ones do not count towards the limit.
    EXPECT_EQ(parse("pelorin://recipe?id=R" + std::string(20000, '&') + "&path=/a"),
              Outcome(ok(Kind::recipe("R"), {"/a"})));
}

TEST(FilesRunRouterTest, ArbitraryTextOnlyEverFailsWithAParseError) {
    // Two literals: "\xFF0aF" would be read as one hex escape, out of range.
    const std::string alphabet = "pelorin:/?&=%#@[]+-.scale=path=id=248 \x01\xC3\xA9\xFF"
                                 "0aF";
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    // A linear congruential generator: the unsigned 32-bit arithmetic wraps modulo 2^32, which C++
    // defines. The call stores the new seed and returns it.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 20000; ++round) {
        // Odd rounds start from a valid host and scale, so the random part reaches the reading of
        // paths.
        std::string url = round % 2 ? "pelorin://enlarge?scale=2&" : "";
        const std::size_t length = next() % 48;
        for (std::size_t i = 0; i < length; ++i) url += alphabet[next() % alphabet.size()];
        try {
            const auto parsed = Router::parse(url);
            for (const auto& path : parsed.paths) {
                // A text that does parse must still keep the rules for paths. The alphabet has
                // both % and 0, so an escaped NUL can turn up.
                ASSERT_EQ(path.front(), '/');
                ASSERT_EQ(path.find('\0'), std::string::npos);
            }
        } catch (const Router::ParseError&) {}
    }
}

TEST(FilesRunRouterTest, ErrorNamesTheCase) {
    try {
        // The id is there but no path is, so parse must throw; FAIL is reached only if it returns.
        Router::parse("pelorin://recipe?id=R1");
        FAIL();
    } catch (const Router::ParseError& e) {
        EXPECT_EQ(e.errorCase(), E::invalidPaths);
        EXPECT_STREQ(e.what(), "invalidPaths");
    }
}

} // namespace
} // namespace pelorin::filesmenu
