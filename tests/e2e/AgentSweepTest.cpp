// The agent's promise under a sweep of mutated requests: each valid request gets one to three
// mutations (other types, numbers at and past every edge, odd unicode, another case of its id),
// the URLs go out a batch per launch with two launches racing, and each job must end with exactly
// one final document under the URL's own spelling of its id, while every process exits.
#include "AgentClient.h"

#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

// The cast to unsigned char matters because std::tolower is undefined for a negative char, which a
// byte above 0x7F becomes where char is signed.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// JSON texts as a client might send them; some no JSON library would write (1e400, -0, a lone
// surrogate), so they are spliced into the text in place of a marker.
const std::vector<std::string>& rawValues() {
    // Built once and handed out by reference. The position of an entry decides which random draw
    // selects it, so adding, removing or reordering entries changes what a given seed produces.
    static const std::vector<std::string> values{
        "0",
        "-0",
        "1",
        "-1",
        "0.5",
        "200.5",
        "48",
        "1e300",
        "-1e300",
        "1e400",
        "-1e400",
        "1e19",
        "9007199254740993",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775809",
        "4611686018427387904",
        "1e-320",
        "4294967296",
        "1000000000",
        "1000000001",
        "true",
        "false",
        "null",
        "[]",
        "{}",
        "[1,2]",
        R"({"mode":"box"})",
        R"("")",
        R"("x")",
        R"("e\u0301")",
        R"("😀")",
        R"("\u202eabc")",
        R"("\ud800")",
        R"("\udc00x")",
        R"("\u0000")",
        R"("long_edge")",
        R"("LONG_EDGE")",
        R"("percent")",
        R"("box")",
        R"("x8")",
        R"("exact")",
        R"("clarity")",
        R"("estimate")",
        R"("jpeg")",
        R"("webp")",
        R"("same")",
        R"("skip")",
        R"("overwrite")",
        R"("status")",
        R"("cancel")",
        R"("doctor")",
        R"("recipe_list")",
        R"("relative/😀")",
        "\"" + std::string(5000, 'a') + "\"",
    };
    return values;
}

// Dotted paths for slot(): a part that starts with a digit indexes an array, other parts name
// object members. Parents are listed beside their children, so one mutation may replace "size" and
// a later one then finds no place for "size.mode".
const std::vector<std::string>& fields() {
    static const std::vector<std::string> names{
        "command",
        "size.mode",
        "size.value",
        "size.width",
        "size.height",
        "size",
        "method",
        "strength",
        "format",
        "quality",
        "name",
        "if_exists",
        "dry_run",
        "notify",
        "out",
        "sources",
        "sources.0.path",
        "sources.0.kind",
        "sources.0.recursive",
        "protocol",
        "schema",
        "created_at",
        "target_job",
        "recipe",
        "use_app_settings",
        "job",
        "unknown_key",
    };
    return names;
}

// Walks the path one part at a time, "sources.0.path" as "sources", "0", "path", and returns a
// pointer into `doc`, or nullptr where the path meets a scalar, a null or an index past the end.
// The pointer is for immediate use, since a later change to the document can invalidate it.
nlohmann::json* slot(nlohmann::json& doc, const std::string& path) {
    nlohmann::json* at = &doc;
    std::size_t start = 0;
    while (true) {
        const auto dot = path.find('.', start);
        const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (at->is_array() && !part.empty() && std::isdigit(static_cast<unsigned char>(part[0]))) {
            const auto index = std::stoul(part);
            // Checked first because operator[] on a mutable array would grow it with nulls up to
            // the index.
            if (index >= at->size()) return nullptr;
            at = &(*at)[index];
        } else if (at->is_object()) {
            // A missing member is created as null, which is how "unknown_key" gets a place. It
            // also happens halfway: with "size" erased, asking for "size.mode" leaves "size": null
            // behind and returns nullptr at the next part.
            at = &(*at)[part];
        } else {
            return nullptr;
        }
        if (dot == std::string::npos) return at;
        start = dot + 1;
    }
}

// `urlJob` is the spelling the request is filed and launched under; the "job" inside `text` may
// differ from it or be gone. `text` need not be valid JSON.
struct Mutated {
    std::string urlJob;
    std::string text;
    std::string what; // for the failure message
};

Mutated mutate(const AgentClient& client, std::mt19937& random, const fs::path& photo, const fs::path& out) {
    // Draws from 0 to n - 1, so n must be at least 1. All choices share one generator, so one more
    // or one fewer draw here shifts every later request of the same seed.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto request = client.request(AgentCommand::enlarge);
    request.sources = std::vector<AgentSource>{{photo.string(), AgentSourceKind::file}};
    request.out = out.string();
    request.method = AgentMethod::exact;
    request.size = AgentSize{.mode = AgentSizeMode::longEdge, .value = 48};
    request.format = AgentFormat::png;
    request.dryRun = pick(3) == 0;
    auto doc = nlohmann::json::parse(AgentProtocol::makeEncoder().encode(request));

    Mutated m;
    m.urlJob = lower(request.job);
    // One in five puts the upper case in the document, one in five in the URL, and the other three
    // give both the same lower-case id.
    switch (pick(5)) {
    case 0:
        doc["job"] = upper(request.job);
        m.what = "request id in upper case; ";
        break;
    case 1:
        m.urlJob = upper(request.job);
        m.what = "URL id in upper case; ";
        break;
    default: doc["job"] = m.urlJob; break;
    }
    std::map<std::string, std::string> splices;
    const std::size_t count = 1 + pick(3);
    // The same field can come up twice, and a mutation without a place is skipped, so the count is
    // an upper limit on what really changes.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& field = fields()[pick(fields().size())];
        if (pick(8) == 0) {
            // Left out altogether.
            if (auto dot = field.rfind('.'); dot == std::string::npos) doc.erase(field);
            else if (auto* parent = slot(doc, field.substr(0, dot)); parent && parent->is_object())
                parent->erase(field.substr(dot + 1));
            // Noted even if the field was already absent and nothing was erased.
            m.what += "without " + field + "; ";
            continue;
        }
        nlohmann::json* at = slot(doc, field);
        if (!at) continue;
        // Numbered by the splices so far, so no two markers in one request are alike.
        const std::string marker = "@@" + std::to_string(splices.size()) + "@@";
        // Now and then a folder of this home with an odd name, never one outside it.
        const std::string value = pick(12) == 0 ? nlohmann::json((out / "😀 e\u0301 \u202e").string()).dump()
                                                : rawValues()[pick(rawValues().size())];
        *at = marker;
        // The key includes the quotes that dump() puts round the marker, so they go too:
        // "value":"@@0@@" becomes "value":1e400, a bare number and not a string.
        splices["\"" + marker + "\""] = value;
        m.what += field + "=" + value.substr(0, 40) + "; ";
    }
    // Splicing has to follow dump(), as the document object could not hold values such as 1e400. A
    // marker that a later mutation overwrote or erased is not found in the text, and its splice is
    // dropped.
    m.text = doc.dump();
    for (const auto& [marker, value] : splices)
        if (auto at = m.text.find(marker); at != std::string::npos) m.text.replace(at, marker.size(), value);
    return m;
}

} // namespace

TEST(AgentSweep, everyMutatedRequestEndsWithOneFinalDocumentUnderItsURLsId) {
    testkit::TempHome home;
    AgentClient client;
    const fs::path photo = home.root() / "in" / "small.png";
    testkit::writePng(photo, {.width = 24, .height = 16});
    const fs::path out = home.root() / "out";

    // One fixed sweep in CI; PELORIN_SWEEP_SEED runs another (the seed is printed to repeat one).
    const char* chosen = std::getenv("PELORIN_SWEEP_SEED");
    const unsigned seed = chosen && *chosen ? static_cast<unsigned>(std::stoul(chosen)) : 18u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::cout << "sweep seed " << seed << "\n";
    std::mt19937 random(seed);

    // With 10 URLs a launch and two launches a round, 200 requests make ten rounds.
    constexpr int total = 200;
    constexpr int perLaunch = 10;
    std::vector<Mutated> requests;
    for (int i = 0; i < total; ++i) {
        requests.push_back(mutate(client, random, photo, out));
        // Filed under the URL's spelling, and all of them before the first launch starts.
        client.writeRaw(requests.back().urlJob, requests.back().text);
    }
    // Two launches at a time: one becomes the instance, the other hands its URLs over to it.
    for (int first = 0; first < total; first += 2 * perLaunch) {
        std::vector<testkit::Process> launches;
        for (int start = first; start < std::min(total, first + 2 * perLaunch); start += perLaunch) {
            std::vector<std::string> urls;
            for (int i = start; i < std::min(total, start + perLaunch); ++i)
                urls.push_back(AgentClient::runURL(requests[i].urlJob));
            // Started without waiting, so that both launches of a round overlap; the waits come in
            // a loop of their own.
            launches.push_back(AgentClient::start(urls));
        }
        for (auto& launch : launches) {
            const auto run = AgentClient::wait(launch);
            // A refused request may rightly give a non-zero status, so just 128 and above counts
            // as a failure.
            EXPECT_LT(run.status, 128) << "launch from request " << first << ": " << run.error;
            EXPECT_EQ(run.error.find("timed out"), std::string::npos) << run.error;
        }
    }

    std::set<std::string> expected;
    for (const auto& r : requests) expected.insert(r.urlJob + ".json");
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(client.agentDirectory() / "outbox"))
        written.insert(e.path().filename().string());
    // Comparing whole sets catches a missing document as well as a surplus one, such as a second
    // copy under the other case of an id.
    EXPECT_EQ(written, expected) << "one document per job, under the URL's spelling only";

    for (const auto& r : requests) {
        SCOPED_TRACE(r.what + r.text.substr(0, 400));
        const auto text = client.resultText(r.urlJob);
        ASSERT_TRUE(text) << "no document for " << r.urlJob;
        std::optional<AgentResult> result;
        EXPECT_NO_THROW(result = AgentProtocol::makeDecoder().decode<AgentResult>(*text)) << *text;
        // An unreadable document has already been recorded as a failure; moving on avoids reading
        // an empty optional and lets the remaining requests be checked.
        if (!result) continue;
        // Holds even where the mutation replaced or removed "job" in the text: the answer goes by
        // the URL.
        EXPECT_EQ(result->job, r.urlJob);
        EXPECT_NE(result->state, AgentResultState::running) << *text;
        if (result->state == AgentResultState::rejected) EXPECT_TRUE(result->error) << *text;
    }
}
