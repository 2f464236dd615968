// Job ids, agent folders, URL building and parsing, and URL routing.
#include "agent/AgentURL.h"
#include "agent/AgentPaths.h"
#include "agent/AgentRouter.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin::agent;
using Route = AgentURL::Route;
using Disposition = AgentRouter::Disposition;

namespace {
// The parsing table slices this value by position, so a replacement must keep the leading 1 and
// the 8-4-4-4-12 layout: "%31" + id.substr(1) only decodes back to id because %31 is the character
// 1.
const std::string id = "123e4567-e89b-12d3-a456-426614174000";
// Same digits as id in upper case. Expectations that use it show that letter case is carried
// through unchanged into file names and routes, not folded.
const std::string ID = "123E4567-E89B-12D3-A456-426614174000";
} // namespace

TEST(AgentPaths, JobIDValidity) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Most bad entries differ from a good id in one respect. Several are exactly 36 bytes long, so
    // a length check alone would let them through: the shifted hyphen, the trailing g, the slash
    // and the path made of "../" steps. The embedded NUL entry passes its length explicitly, since
    // building the string from a plain literal would stop at the NUL and test only 35 characters.
    const Case cases[] = {
        {id, true},
        {ID, true},
        {"123e4567-E89B-12d3-a456-426614174000", true},
        {"{" + id + "}", false},
        {"123e4567e89b12d3a456426614174000", false},
        {"123e456-7e89b-12d3-a456-426614174000", false},
        {"123e4567-e89b-12d3-a456-42661417400g", false},
        {"123e4567-e89b-12d3-a456-42661417400", false},
        {id + "0", false},
        {"123e4567-e89b-12d3-a456-42661417400\xc3\xa9", false}, // é: 36 characters, 37 bytes
        {"123e4567-e89b-12d3-a456-4266141740\xc3\xa9", false},  // é: 35 characters, 36 bytes
        {"../../../../../../../../etc/passwd00", false},
        {"123e4567-e89b-12d3-a456-42661417400/", false},
        {std::string("123e4567-e89b-12d3-a456-42661417400\0", 36), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentPaths::isValidJobID(c.text), c.valid) << c.text;
}

// The folder name is derived from the app id by exact, case-sensitive match, and the other paths
// hang off it. An unknown app id gives an empty result instead of a fallback folder, and that
// emptiness carries through to agentDirectory and outboxFile.
TEST(AgentPaths, FolderLayoutPerBuild) {
    const std::filesystem::path support = "/home/u/.local/share";
    EXPECT_EQ(AgentPaths::supportDirectoryName("com.pelorin.app"), "Pelorin");
    EXPECT_EQ(AgentPaths::supportDirectoryName("com.pelorin.app.test13"), "Pelorin 1.3 test");
    EXPECT_FALSE(AgentPaths::supportDirectoryName("com.pelorin.app.beta"));
    EXPECT_FALSE(AgentPaths::supportDirectoryName("COM.PELORIN.APP"));

    EXPECT_EQ(AgentPaths::agentDirectory("com.pelorin.app", support), support / "Pelorin/Agent");
    EXPECT_EQ(AgentPaths::inboxDirectory("com.pelorin.app.test13", support), support / "Pelorin 1.3 test/Agent/inbox");
    EXPECT_EQ(AgentPaths::outboxDirectory("com.pelorin.app", support), support / "Pelorin/Agent/outbox");
    EXPECT_EQ(AgentPaths::inboxFile(ID, "com.pelorin.app", support), support / ("Pelorin/Agent/inbox/" + ID + ".json"));
    EXPECT_EQ(AgentPaths::outboxFile(id, "com.pelorin.app", support),
              support / ("Pelorin/Agent/outbox/" + id + ".json"));
    // The job id is checked before it becomes part of a file name, so a malformed one yields no
    // path at all.
    EXPECT_FALSE(AgentPaths::inboxFile("not-a-job", "com.pelorin.app", support));
    EXPECT_FALSE(AgentPaths::outboxFile(id, "com.pelorin.beta", support));
    EXPECT_FALSE(AgentPaths::agentDirectory("com.pelorin.beta", support));
    EXPECT_EQ(AgentPaths::stateDirectory("com.pelorin.app", support), support / "Pelorin/Agent/state");

    // TempHome has to be alive before defaultApplicationSupport() is called, because the expected
    // path lies under its dataHome(). The checks above pass an explicit support folder and don't
    // depend on it.
    pelorin::testkit::TempHome home;
    EXPECT_EQ(AgentPaths::agentDirectory(AgentPaths::releaseAppId, AgentPaths::defaultApplicationSupport()),
              home.dataHome() / "Pelorin/Agent");
}

TEST(AgentURL, SchemeValidity) {
    for (const char* s : {"pelorin", "x-pelorin.beta+1", "P", "a1"}) EXPECT_TRUE(AgentURL::isValidScheme(s)) << s;
    // A scheme must start with an ASCII letter and continue with letters, digits, plus, hyphen or
    // dot, which rules out the leading digit, the underscore and the accented letters.
    for (const char* s : {"", "1pelorin", "pel orin", "pel_orin", "pelorin:", "-x", "péloriń"})
        EXPECT_FALSE(AgentURL::isValidScheme(s)) << s;
}

TEST(AgentURL, Building) {
    EXPECT_EQ(AgentURL::runURL("pelorin", id), "pelorin://agent?job=" + id);
    EXPECT_EQ(AgentURL::cancelURL("pelorin", ID), "pelorin://agent-cancel?job=" + ID);
    EXPECT_EQ(AgentURL::url("x-pelorin.beta+1", Route::run(id)), "x-pelorin.beta+1://agent?job=" + id);
    EXPECT_FALSE(AgentURL::runURL("1pelorin", id));
    // A bad id is refused, not escaped. Pasted in as it stands, this one would give a URL with two
    // job parameters, which parse rejects.
    EXPECT_FALSE(AgentURL::runURL("pelorin", id + "&job=" + id));
    EXPECT_FALSE(AgentURL::cancelURL("pelorin", ""));
    // Round trip: what url builds, parse must turn back into the same route, including the id's
    // letter case. The dereference relies on both ids being valid, so that url returns a value.
    for (const auto& route : {Route::run(id), Route::cancel(ID)})
        EXPECT_EQ(AgentURL::parse(*AgentURL::url("pelorin", route), "pelorin"), route);
}

TEST(AgentURL, Parsing) {
    struct Case {
        std::string url;
        // The scheme the caller insists on; nullopt accepts another scheme such as other, but a
        // URL with no scheme still fails.
        std::optional<std::string> expected;
        // nullopt means that parse must refuse the URL.
        std::optional<Route> route;
    };
    // Scheme and host ignore case, while the parameter name job does not. Extra parameters, user
    // info, port and fragment are ignored, but a second job is refused even when it repeats the
    // same id. The id is judged after decoding: "%2e%2e%2f" + id.substr(9) is 36 characters as
    // written, yet decodes to "../" plus 27 characters, 30 in all. The host is not decoded, so
    // %61gent is not agent. The padded URL fails on length alone, as an extra parameter is
    // otherwise harmless.
    const std::vector<Case> cases = {
        {"pelorin://agent?job=" + id, "pelorin", Route::run(id)},
        {"PELORIN://AGENT?job=" + ID, "pelorin", Route::run(ID)},
        {"pelorin://agent/?job=" + id, "pelorin", Route::run(id)},
        {"pelorin://agent/run?job=" + id, "pelorin", std::nullopt},
        {"pelorin://agent-cancel?job=" + id, "pelorin", Route::cancel(id)},
        {"pelorin://agent-stop?job=" + id, "pelorin", std::nullopt},
        {"pelorin://agent?job=" + id + "&job=" + id, "pelorin", std::nullopt},
        {"pelorin://agent?JOB=" + id, "pelorin", std::nullopt},
        {"pelorin://agent?job", "pelorin", std::nullopt},
        {"pelorin://agent?job=", "pelorin", std::nullopt},
        {"pelorin://agent", "pelorin", std::nullopt},
        {"pelorin://agent?x=1&job=" + id, "pelorin", Route::run(id)},
        {"pelorin://agent?job=" + id + "&x", "pelorin", Route::run(id)},
        {"other://agent?job=" + id, "pelorin", std::nullopt},
        {"other://agent?job=" + id, std::nullopt, Route::run(id)},
        {"pelorin://user:pw@agent:8080?job=" + id + "#frag", "pelorin", Route::run(id)},
        // percent-encoding is decoded in query items, and what it decodes to is judged
        {"pelorin://agent?job=%31" + id.substr(1), "pelorin", Route::run(id)},
        {"pelorin://agent?%6Aob=" + id, "pelorin", Route::run(id)},
        {"pelorin://agent?job=" + id + "%00", "pelorin", std::nullopt},
        {"pelorin://agent?job=%2e%2e%2f" + id.substr(9), "pelorin", std::nullopt},
        {"pelorin://agent?job=%zz" + id.substr(3), "pelorin", std::nullopt},
        {"pelorin://agent?job=" + id + "%", "pelorin", std::nullopt},
        {"pelorin://agent?job=" + id.substr(0, 35) + "%C3%A9", "pelorin", std::nullopt},
        {"pelorin://%61gent?job=" + id, "pelorin", std::nullopt},
        // not URLs at all
        {"pelorin://agent?job=" + id + " ", "pelorin", std::nullopt},
        {"pelorin://agent?job=\n" + id, "pelorin", std::nullopt},
        {"pelorin://agënt?job=" + id, "pelorin", std::nullopt},
        {"pelorin:agent?job=" + id, "pelorin", std::nullopt},
        {"//agent?job=" + id, std::nullopt, std::nullopt},
        {"", "pelorin", std::nullopt},
        {"pelorin://agent?job=" + id + "&pad=" + std::string(3000, 'a'), "pelorin", std::nullopt},
    };
    for (const auto& c : cases) {
        // The view points into the string held by the table entry, which outlives the call to
        // parse.
        auto expected = c.expected ? std::optional<std::string_view>(*c.expected) : std::nullopt;
        EXPECT_EQ(AgentURL::parse(c.url, expected), c.route) << c.url.substr(0, 120);
    }
}

TEST(AgentRouter, Dispositions) {
    struct Case {
        std::string url;
        Disposition expected;
    };
    // The host separates the two refusals. With the right scheme and an agent host, an unusable
    // request is invalid, such as a missing, malformed or doubled job, an extra path or too much
    // length. Another scheme, another host, or text that isn't a URL with a host is notAgent. So a
    // trailing " extra" gives notAgent, while 3000 characters of padding give invalid, although
    // parse refuses both alike.
    const std::vector<Case> cases = {
        {"pelorin://agent?job=" + id, Disposition::routeTo(Route::run(id))},
        {"pelorin://agent-cancel?job=" + ID, Disposition::routeTo(Route::cancel(ID))},
        {"PELORIN://AGENT?job=" + id, Disposition::routeTo(Route::run(id))},
        {"PeLoRiN://Agent-Cancel/?job=" + id, Disposition::routeTo(Route::cancel(id))},
        {"pelorin://enlarge?paths=/a", Disposition::notAgent()},
        {"pelorin://recipes", Disposition::notAgent()},
        {"pelorin://agent", Disposition::invalid()},
        {"pelorin://agent?job=nope", Disposition::invalid()},
        {"pelorin://agent?job=" + id + "&job=" + id, Disposition::invalid()},
        {"pelorin://agent/run?job=" + id, Disposition::invalid()},
        {"pelorin://agent?job=" + id + "&pad=" + std::string(3000, 'a'), Disposition::invalid()},
        {"other://agent?job=" + id, Disposition::notAgent()},
        {"https://agent?job=" + id, Disposition::notAgent()},
        {"pelorin:agent?job=" + id, Disposition::notAgent()},
        {"pelorin:/agent", Disposition::notAgent()},
        {"pelorin://agent?job=" + id + " extra", Disposition::notAgent()},
        {"/tmp/pelorin://agent?job=" + id, Disposition::notAgent()},
        {"", Disposition::notAgent()},
        {"pelorin", Disposition::notAgent()},
    };
    for (const auto& c : cases) {
        auto d = AgentRouter::disposition(c.url, "pelorin");
        // The URL is cut to 120 characters so that a failure on the padded entry stays readable.
        EXPECT_EQ(d, c.expected) << c.url.substr(0, 120) << " gave " << static_cast<int>(d.kind);
    }
    // Guards the table above: if equality compared only the kind, a routed entry would pass with
    // the wrong id or with run in place of cancel.
    EXPECT_NE(Disposition::routeTo(Route::run(id)), Disposition::routeTo(Route::run(ID)));
    EXPECT_NE(Disposition::routeTo(Route::run(id)), Disposition::routeTo(Route::cancel(id)));
}
