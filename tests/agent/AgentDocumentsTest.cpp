// Golden documents: each hand-written fixture reads and writes back byte for byte.
#include "agent/AgentJobLink.h"
#include "agent/AgentProgressEvent.h"
#include "agent/AgentRequest.h"
#include "agent/AgentResult.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace pelorin::agent;

namespace {

// Checks how the agent protocol's JSON documents turn into records and back, through the decoder
// and encoder that AgentProtocol makes. Fixtures on disk pin the exact bytes of whole documents,
// while short inline texts pin single rules: what may be missing or null, how numbers and instants
// are written, and which error a bad document gives. Records built in code go through the encoder
// alone where only the written form matters. The last test damages fixtures at random and accepts
// just two outcomes, a record or an AgentError.
std::string fixture(const std::string& name) {
    return pelorin::testkit::readText(pelorin::testkit::sourceDir() / "tests/agent/data" / name);
}

// Reads the text, writes the record and reads that output again. The first check compares bytes,
// so a fixture must already be in the encoder's own form, with its key order, number spelling and
// whole-second instants. The second check does not stop when the first fails, and so tells a mere
// difference in layout from lost data.
template <class T> void expectRoundTrip(const std::string& name) {
    SCOPED_TRACE(name);
    std::string text = fixture(name);
    T record = AgentProtocol::makeDecoder().decode<T>(text);
    std::string written = AgentProtocol::makeEncoder().encode(record);
    EXPECT_EQ(written, text);
    EXPECT_EQ(AgentProtocol::makeDecoder().decode<T>(written), record);
}

// Counts from the epoch of TimePoint, so at(1740821400) must equal what the decoder makes of
// 2025-03-01T09:30:00Z.
TimePoint at(std::int64_t seconds) { return TimePoint{} + std::chrono::seconds(seconds); }

} // namespace

// The template argument picks the reader, not the file name. A change to what the encoder writes
// for these records needs the same change in the fixtures.
TEST(AgentDocuments, GoldenFixturesRoundTripByteForByte) {
    expectRoundTrip<AgentRequest>("request-full.json");
    expectRoundTrip<AgentRequest>("request-minimal.json");
    expectRoundTrip<AgentRequest>("request-box.json");
    expectRoundTrip<AgentResult>("result-running.json");
    expectRoundTrip<AgentResult>("result-cancelled.json");
    expectRoundTrip<AgentResult>("result-rejected-dry-run.json");
    expectRoundTrip<AgentResult>("result-dry-run.json");
    expectRoundTrip<AgentResult>("result-recipes.json");
    expectRoundTrip<AgentProgressEvent>("progress-minimal.json");
    expectRoundTrip<AgentProgressEvent>("progress-full.json");
    expectRoundTrip<AgentJobLink>("state-link.json");
}

// A round trip cannot notice a reader and a writer that mix up the same two members, so this test
// compares the members with literal values.
TEST(AgentDocuments, FullRequestReadsEveryMember) {
    auto q = AgentProtocol::makeDecoder().decode<AgentRequest>(fixture("request-full.json"));
    EXPECT_EQ(q.command, AgentCommand::enlarge);
    EXPECT_EQ(q.createdAt, at(1740821400)); // 2025-03-01T09:30:00Z
    // Stops the test here when the list is absent, because the next check dereferences it.
    ASSERT_TRUE(q.sources);
    EXPECT_EQ(*q.sources, (std::vector<AgentSource>{{"/home/u/Pictures/café.jpg", AgentSourceKind::file},
                                                    {"/home/u/Pictures/Trip", AgentSourceKind::folder}}));
    // A long edge carries its number in the value, and the last two parts, the width and height of
    // a box, stay empty.
    EXPECT_EQ(q.size, (AgentSize{AgentSizeMode::longEdge, 2048.0, std::nullopt, std::nullopt}));
    EXPECT_EQ(q.method, AgentMethod::enhance);
    EXPECT_EQ(q.strength, 0.5);
    EXPECT_EQ(q.quality, 90);
    EXPECT_EQ(q.ifExists, AgentIfExists::number);
    // The capital letters are kept: the id is not folded to lower case on reading, and the round
    // trip shows the same for writing.
    EXPECT_EQ(q.targetJob, "123E4567-E89B-12D3-A456-426614174001");
    // An explicit false is not the same as an absent flag: an empty optional would not compare
    // equal to false.
    EXPECT_EQ(q.dryRun, false);
    EXPECT_EQ(q.useAppSettings, false);
    EXPECT_EQ(q.notify, true);
    EXPECT_EQ(q.recursive, true);
}

TEST(AgentDocuments, RequestPresenceRules) {
    auto decoder = AgentProtocol::makeDecoder();
    auto encoder = AgentProtocol::makeEncoder();
    // Ends with a comma after the command, so each text below has to add "created_at" and the
    // closing brace.
    const std::string head =
        R"({"schema":"com.pelorin.agent.request/1","protocol":1,"job":"123e4567-e89b-12d3-a456-426614174000","command":"enlarge",)";

    auto minimal = decoder.decode<AgentRequest>(head + R"("created_at":"2025-03-01T09:30:00Z"})");
    AgentRequest made("123e4567-e89b-12d3-a456-426614174000", AgentCommand::enlarge, at(1740821400));
    // The constructor gets only the job, command and time. Equality therefore shows that the
    // decoder sets nothing else that the document did not say.
    EXPECT_EQ(minimal, made);

    // null is absent; unknown keys are ignored at every level.
    auto withNull = decoder.decode<AgentRequest>(
        head + R"("created_at":"2025-03-01T09:30:00Z","dry_run":null,"comment":"x"})");
    EXPECT_EQ(withNull, made);
    auto extraInSource = decoder.decode<AgentRequest>(
        head + R"("created_at":"2025-03-01T09:30:00Z","sources":[{"path":"/a","kind":"file","comment":1}]})");
    EXPECT_EQ(extraInSource.sources->at(0), (AgentSource{"/a", AgentSourceKind::file}));

    // A fraction of a second reads; written back it has whole seconds.
    auto fractional = decoder.decode<AgentRequest>(head + R"("created_at":"2025-03-01T09:30:00.5Z"})");
    EXPECT_EQ(fractional.createdAt, at(1740821400) + std::chrono::milliseconds(500));
    // The half second is cut off on writing although the record in memory still holds it, so a
    // record with a fraction does not equal its own round trip.
    EXPECT_NE(encoder.encode(fractional).find(R"("created_at":"2025-03-01T09:30:00Z")"), std::string::npos);

    // Protocol 2 reads (resolution refuses it later).
    EXPECT_EQ(decoder
                  .decode<AgentRequest>(
                      R"({"schema":"s","protocol":2,"job":"j","command":"doctor","created_at":"2025-03-01T09:30:00Z"})")
                  .protocolVersion,
              2);
}

TEST(AgentDocuments, SizeValueIsWrittenByMode) {
    struct Case {
        AgentSizeMode mode;
        double value;
        std::string expected;
    };
    // Pixel modes round to the nearest whole number with halves going away from zero: 2048.5 gives
    // 2049 and -2.5 gives -3. Between 0.5 and 1, rounding would give 1, so 0.5 and 0.999 are
    // written unchanged, while 0.4 may become 0, which is no valid size either. Percent is not
    // rounded at all, so 150.5 stays 150.5.
    const Case cases[] = {
        {AgentSizeMode::longEdge, 2048.4, R"({"mode":"long_edge","value":2048})"},
        {AgentSizeMode::longEdge, 2048.5, R"({"mode":"long_edge","value":2049})"},
        {AgentSizeMode::width, -2.5, R"({"mode":"width","value":-3})"},
        // Below 1, a pixel count is not rounded into a valid one: the application refuses it.
        {AgentSizeMode::longEdge, 0.5, R"({"mode":"long_edge","value":0.5})"},
        {AgentSizeMode::height, 0.999, R"({"mode":"height","value":0.999})"},
        {AgentSizeMode::width, 0.4, R"({"mode":"width","value":0})"},
        {AgentSizeMode::longEdge, 1.4, R"({"mode":"long_edge","value":1})"},
        {AgentSizeMode::percent, 150.5, R"({"mode":"percent","value":150.5})"},
        {AgentSizeMode::percent, 0.25, R"({"mode":"percent","value":0.25})"},
    };
    auto encoder = AgentProtocol::makeEncoder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(encoder.encode(AgentSize{c.mode, c.value, {}, {}}), c.expected);
    }
    // Values without a JSON form fail the writing instead of turning into null or garbage.
    for (double bad : {1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        // A try block instead of EXPECT_THROW, because the kind is checked too. 1e300 could be
        // spelled in JSON, but a pixel size is written as a whole number and this one is beyond
        // the 64-bit range.
        try {
            encoder.encode(AgentSize{AgentSizeMode::height, bad, {}, {}});
            // Reached only when the encoder returns without throwing.
            ADD_FAILURE() << bad;
        } catch (const AgentError& e) {
            EXPECT_EQ(e.kind(), AgentErrorKind::invalidValue);
        }
    }
}

// The echo sits in a final document, which must always be written: what the request writer
// refuses is written as sent, and only a number with no JSON form is left out.
TEST(AgentDocuments, TheEchoOfAnyRequestIsWritten) {
    struct Case {
        AgentSize size;
        std::optional<double> strength;
        std::string expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Unlike the request writer, the echo does not round: 200.5 stays 200.5. 2048.0 is written as
    // 2048, while 1e19 and 2^63, which do not fit a signed 64-bit integer, keep a floating form.
    // Box sides are written even when negative. With an infinite height and a NaN strength, both
    // numbers drop out and just the mode remains, but the tiny 1e-320 is still finite and is kept.
    const std::vector<Case> cases = {
        {{AgentSizeMode::longEdge, 1e300, {}, {}},
         {},
         R"({"command":"enlarge","size":{"mode":"long_edge","value":1e+300}})"},
        {{AgentSizeMode::height, -1e300, {}, {}},
         {},
         R"({"command":"enlarge","size":{"mode":"height","value":-1e+300}})"},
        {{AgentSizeMode::width, 1e19, {}, {}}, {}, R"({"command":"enlarge","size":{"mode":"width","value":1e+19}})"},
        {{AgentSizeMode::longEdge, 9223372036854775808.0, {}, {}},
         {},
         R"({"command":"enlarge","size":{"mode":"long_edge","value":9.223372036854776e+18}})"},
        {{AgentSizeMode::longEdge, 200.5, {}, {}},
         {},
         R"({"command":"enlarge","size":{"mode":"long_edge","value":200.5}})"},
        {{AgentSizeMode::longEdge, 2048.0, {}, {}},
         {},
         R"({"command":"enlarge","size":{"mode":"long_edge","value":2048}})"},
        {{AgentSizeMode::percent, 1e300, {}, {}},
         {},
         R"({"command":"enlarge","size":{"mode":"percent","value":1e+300}})"},
        {{AgentSizeMode::box, {}, 4611686018427387904, -5},
         {},
         R"({"command":"enlarge","size":{"height":-5,"mode":"box","width":4611686018427387904}})"},
        {{AgentSizeMode::height, inf, {}, {}}, std::nan(""), R"({"command":"enlarge","size":{"mode":"height"}})"},
        {{AgentSizeMode::x2, {}, {}, {}}, 1e-320, R"({"command":"enlarge","size":{"mode":"x2"},"strength":1e-320})"},
    };
    auto encoder = AgentProtocol::makeEncoder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The empty braces are absent members, and the expected texts show that the echo leaves
        // such keys out instead of writing null.
        AgentResultRequest echo{AgentCommand::enlarge, c.size, {}, c.strength, {}, {}};
        EXPECT_EQ(encoder.encode(echo), c.expected);
    }
}

TEST(AgentDocuments, MalformedDocumentsFailWithTheirKind) {
    // Kept apart from the base text so that cases with a bad "protocol" or "command" can build
    // their own beginning.
    const std::string job = R"("job":"123e4567-e89b-12d3-a456-426614174000",)";
    // Valid so far but without "created_at". Cases about other members must add a good one, or the
    // missing key would be a second possible cause of the error.
    const std::string base = R"({"schema":"com.pelorin.agent.request/1","protocol":1,)" + job +
                             R"("command":"enlarge",)";
    // The path names the failing member with dots and indexes, as in "sources[0].kind". It is
    // empty when the text as a whole fails to parse or the root is not an object.
    struct Case {
        std::string text;
        AgentErrorKind kind;
        std::string path;
    };
    // A missing required key gives keyNotFound, a null in its place valueNotFound, and a wrong
    // JSON type typeMismatch, which covers 90.0 for a whole number. A right type with an unusable
    // value gives dataCorrupted, and names match exactly, so " enlarge" fails.
    // 18446744073709551615 parses and fails at "quality", whereas 1e400 already fails in the
    // parser and has no path. The last case is well-formed JSON under an ignored key and is
    // refused for its depth of nesting.
    const std::vector<Case> cases = {
        {"", AgentErrorKind::dataCorrupted, ""},
        {"not json", AgentErrorKind::dataCorrupted, ""},
        {"[1,2]", AgentErrorKind::typeMismatch, ""},
        {base + R"("created_at":"2025-03-01T09:30:00Z")", AgentErrorKind::dataCorrupted, ""}, // truncated
        {base + R"("x":1})", AgentErrorKind::keyNotFound, "created_at"},
        {base + R"("created_at":null})", AgentErrorKind::valueNotFound, "created_at"},
        {base + R"("created_at":"2025-03-01 09:30:00"})", AgentErrorKind::dataCorrupted, "created_at"},
        {R"({"schema":"s","protocol":"1",)" + job + R"("command":"enlarge","created_at":"2025-03-01T09:30:00Z"})",
         AgentErrorKind::typeMismatch, "protocol"},
        {R"({"schema":"s","protocol":1,)" + job + R"("command":"Recipe_Run","created_at":"2025-03-01T09:30:00Z"})",
         AgentErrorKind::dataCorrupted, "command"},
        {R"({"schema":"s","protocol":1,)" + job + R"("command":" enlarge","created_at":"2025-03-01T09:30:00Z"})",
         AgentErrorKind::dataCorrupted, "command"},
        {base + R"("created_at":"2025-03-01T09:30:00Z","sources":[{"path":"/a"}]})", AgentErrorKind::keyNotFound,
         "sources[0].kind"},
        {base + R"("created_at":"2025-03-01T09:30:00Z","sources":[{"path":"/a","kind":"directory"}]})",
         AgentErrorKind::dataCorrupted, "sources[0].kind"},
        {base + R"("created_at":"2025-03-01T09:30:00Z","sources":[null]})", AgentErrorKind::valueNotFound,
         "sources[0]"},
        {base + R"("created_at":"2025-03-01T09:30:00Z","quality":90.0})", AgentErrorKind::typeMismatch, "quality"},
        {base + R"("created_at":"2025-03-01T09:30:00Z","quality":18446744073709551615})", AgentErrorKind::dataCorrupted,
         "quality"},
        {base + R"("created_at":"2025-03-01T09:30:00Z","strength":1e400})", AgentErrorKind::dataCorrupted, ""},
        {base + R"("created_at":"2025-03-01T09:30:00Z","dry_run":"yes"})", AgentErrorKind::typeMismatch, "dry_run"},
        {base + R"("created_at":"2025-03-01T09:30:00Z","size":{"value":2}})", AgentErrorKind::keyNotFound, "size.mode"},
        {base + R"("created_at":"2025-03-01T09:30:00Z","name":"\ud800"})", AgentErrorKind::dataCorrupted, ""},
        {base + "\"created_at\":\"2025-03-01T09:30:00Z\",\"name\":\"\xff\xfe\"}", AgentErrorKind::dataCorrupted, ""},
        {base + R"("created_at":"2025-03-01T09:30:00Z","x":)" + std::string(100, '[') + std::string(100, ']') + "}",
         AgentErrorKind::dataCorrupted, ""},
    };
    auto decoder = AgentProtocol::makeDecoder();
    for (const auto& c : cases) {
        // Shortened because the nested case would flood the failure output with brackets.
        SCOPED_TRACE(c.text.substr(0, 200));
        try {
            decoder.decode<AgentRequest>(c.text);
            ADD_FAILURE() << "read";
        } catch (const AgentError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_EQ(e.codingPath(), c.path) << e.what();
        }
    }
}

// Each bad document is the running fixture with one edit. The searches need the fixture's compact
// form without spaces. If a searched text is gone, erase and replace throw std::out_of_range, so
// the test fails instead of checking an unchanged document.
TEST(AgentDocuments, ResultPresenceRules) {
    auto decoder = AgentProtocol::makeDecoder();
    auto encoder = AgentProtocol::makeEncoder();
    std::string running = fixture("result-running.json");

    // A missing "finished_at" reads like null; unknown top-level keys are ignored.
    std::string withoutFinished = running;
    // The erased text includes its trailing comma, which keeps the rest valid JSON.
    withoutFinished.erase(withoutFinished.find(R"("finished_at":null,)"), std::string(R"("finished_at":null,)").size());
    EXPECT_EQ(decoder.decode<AgentResult>(withoutFinished), decoder.decode<AgentResult>(running));
    std::string extra = running;
    // Position 1 is just after the opening brace, and the comma at the end joins the new member to
    // the first existing one.
    extra.insert(1, R"("zzz":[1,{"a":null}],)");
    EXPECT_EQ(decoder.decode<AgentResult>(extra), decoder.decode<AgentResult>(running));

    // Missing counts, an unknown state or an unknown item state fail the whole document.
    std::string noCounts = running;
    // The search finds the key, but the length comes from the full literal, so the fixture's
    // counts must take up exactly as many characters. Otherwise the cut would leave broken JSON,
    // which also throws and would hide what is being tested.
    noCounts.erase(noCounts.find(R"("counts":)"),
                   std::string(R"("counts":{"completed":1,"failed":0,"skipped":0},)").size());
    EXPECT_THROW(decoder.decode<AgentResult>(noCounts), AgentError);
    std::string badState = running;
    // The neighbouring "updated_at" makes the match hit the document's own state and not an
    // item's. 17 is the length of "state":"running" with its quotes, so the neighbour stays in
    // place. The capital letter alone makes the state unknown.
    badState.replace(badState.find(R"("state":"running","updated_at")"), 17, R"("state":"Running")");
    EXPECT_THROW(decoder.decode<AgentResult>(badState), AgentError);
    std::string badItem = running;
    // The closing brace picks an item's state, because "state" is the last key of an item. The 17
    // characters replaced leave that brace standing.
    badItem.replace(badItem.find(R"("state":"running"})"), 17, R"("state":"started")");
    EXPECT_THROW(decoder.decode<AgentResult>(badItem), AgentError);

    // dry_run false stays present; an echo with only a command is just that key.
    AgentResult r;
    r.job = "j";
    r.dryRun = false;
    std::string text = encoder.encode(r);
    EXPECT_NE(text.find(R"("dry_run":false)"), std::string::npos);
    // The test never sets a command, so enlarge is what a new result starts with.
    EXPECT_NE(text.find(R"("request":{"command":"enlarge"})"), std::string::npos);
    EXPECT_NE(text.find(R"("finished_at":null)"), std::string::npos);
    // An empty "finished_at" is written as null, but these three keys are left out. The search
    // covers the whole text and works because the result has no items, whose own "error" key is
    // written even when null.
    for (const char* key : {"\"error\"", "\"plan\"", "\"recipes\""})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    EXPECT_EQ(decoder.decode<AgentResult>(text).dryRun, false);

    // Instants travel in whole seconds: a fraction does not come back.
    r.startedAt = at(1000) + std::chrono::milliseconds(250);
    // The 250 milliseconds are lost on writing, so the records must differ. The whole second
    // checked next shows that nothing but the fraction caused it.
    EXPECT_NE(decoder.decode<AgentResult>(encoder.encode(r)), r);
    r.startedAt = at(1000);
    EXPECT_EQ(decoder.decode<AgentResult>(encoder.encode(r)), r);
}

TEST(AgentDocuments, ItemsCountsPlansAndRecipes) {
    auto decoder = AgentProtocol::makeDecoder();
    auto encoder = AgentProtocol::makeEncoder();

    AgentItem pending;
    pending.source = "/a";
    // In an item, empty "output" and "error" are written as null, unlike the result's own "error",
    // which is left out.
    EXPECT_EQ(encoder.encode(pending), R"({"error":null,"output":null,"source":"/a","state":"pending"})");
    EXPECT_EQ(decoder.decode<AgentItem>(R"({"source":"/a","state":"pending"})"),
              decoder.decode<AgentItem>(R"({"source":"/a","state":"pending","output":null,"error":null})"));
    EXPECT_THROW(decoder.decode<AgentItem>(R"({"source":"/a","state":"done"})"), AgentError);

    EXPECT_EQ(encoder.encode(AgentCounts{3, 0, 0, {}}), R"({"completed":3,"failed":0,"skipped":0})");
    auto zeroCancelled = decoder.decode<AgentCounts>(R"({"completed":1,"skipped":0,"failed":0,"cancelled":0})");
    // Zero cancelled and no cancelled count are different states: zero is read as present and
    // written again, while the empty member above leaves the key out.
    EXPECT_EQ(zeroCancelled.cancelled, 0);
    EXPECT_EQ(encoder.encode(zeroCancelled), R"({"cancelled":0,"completed":1,"failed":0,"skipped":0})");

    AgentPlanItem item{"/s", "/o", 10, 20, AgentFormat::png, AgentMethod::exact, false, AgentPlanAction::exportFile};
    auto skipped = item;
    skipped.action = AgentPlanAction::skip;
    // The totals are derived from the actions: two exports and one skip give 2, 1 and 2, so a skip
    // needs no export.
    auto plan = AgentPlan::of({item, skipped, item});
    EXPECT_EQ(plan.willExport, 2);
    EXPECT_EQ(plan.willSkip, 1);
    EXPECT_EQ(plan.exportsNeeded, 2);
    EXPECT_EQ(encoder.encode(AgentPlan{}), R"({"exports_needed":0,"items":[],"will_export":0,"will_skip":0})");
    EXPECT_THROW(
        decoder.decode<AgentPlanItem>(
            R"({"action":"replace","ai_detail":false,"format":"png","height":1,"method":"exact","output":"/o","source":"/s","width":1})"),
        AgentError);
    // The reader demands "exports_needed" even for an empty list and does not work it out from the
    // items.
    EXPECT_THROW(decoder.decode<AgentPlan>(R"({"items":[],"will_export":0,"will_skip":0})"), AgentError);

    // An absent reason leaves its key out, and on reading null counts as absent.
    EXPECT_EQ(encoder.encode(AgentRecipeInfo{"id", "Name", true, {}}), R"({"id":"id","name":"Name","usable":true})");
    EXPECT_EQ(decoder.decode<AgentRecipeInfo>(R"({"id":"i","name":"n","usable":false,"reason":null})"),
              decoder.decode<AgentRecipeInfo>(R"({"id":"i","name":"n","usable":false})"));
}

TEST(AgentDocuments, ProgressEvents) {
    auto decoder = AgentProtocol::makeDecoder();
    auto encoder = AgentProtocol::makeEncoder();
    const std::string head = R"({"schema":"com.pelorin.agent.progress/1","job":"j","ts":"2025-03-01T09:30:00.750Z",)";

    auto e = decoder.decode<AgentProgressEvent>(head + R"("event":"item_progress","fraction":0.5})");
    EXPECT_EQ(e.fraction, 0.5);
    // Keys come out in alphabetical order whatever their order in the input. The 750 milliseconds
    // are dropped, not rounded, as rounding would give 09:30:01.
    EXPECT_EQ(
        encoder.encode(e),
        R"({"event":"item_progress","fraction":0.5,"job":"j","schema":"com.pelorin.agent.progress/1","ts":"2025-03-01T09:30:00Z"})");
    EXPECT_THROW(decoder.decode<AgentProgressEvent>(head + R"("event":"item_paused"})"), AgentError);
    // An error needs its message as well as its code, and its absence fails the whole event.
    EXPECT_THROW(decoder.decode<AgentProgressEvent>(head +
                                                    R"("event":"item_failed","error":{"code":"export_failed"}})"),
                 AgentError);
    // The event was written without trouble a moment ago, so the infinite fraction is the only
    // cause. This writer throws where the echo would leave the number out.
    e.fraction = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encoder.encode(e), AgentError);
}

TEST(AgentDocuments, JobLinkReading) {
    auto decoder = AgentProtocol::makeDecoder();
    auto link = decoder.decode<AgentJobLink>(
        R"({"job":"j","cancelRequested":true,"queueJobs":[],"items":[{"source":"\/a.jpg","overwrite":false}]})");
    // Guards the indexing below, which would be undefined on an empty list.
    ASSERT_EQ(link.items.size(), 1u);
    EXPECT_EQ(link.items[0].source, "/a.jpg"); // the default writer escapes slashes
    EXPECT_FALSE(link.items[0].queueItem);
    EXPECT_FALSE(link.items[0].plannedOutput);
    // "cancelRequested" is required, and so is "overwrite" in each item below, while an item may
    // lack its queue item and planned output.
    EXPECT_THROW(decoder.decode<AgentJobLink>(R"({"job":"j","queueJobs":[],"items":[]})"), AgentError);
    EXPECT_THROW(decoder.decode<AgentJobLink>(
                     R"({"job":"j","cancelRequested":false,"queueJobs":[],"items":[{"source":"/a"}]})"),
                 AgentError);
}

TEST(AgentDocuments, DamagedDocumentsFailCleanly) {
    // Byte flips, cuts and insertions of the golden documents either read or fail with an
    // AgentError; nothing else escapes (the sanitizer build checks for worse).
    std::mt19937 random(20261212);
    const char* names[] = {"request-full.json", "result-cancelled.json", "result-dry-run.json", "progress-full.json"};
    // Characters that are likely to break the grammar: brackets, quotes, number parts, letters of
    // the literals, pieces of an escape, and two bytes that are not valid UTF-8 by themselves.
    const std::string alphabet = "{}[]\",:0123456789.eE+-null true false \\u00\xff\xc3";
    auto decoder = AgentProtocol::makeDecoder();
    for (const char* name : names) {
        const std::string original = fixture(name);
        // The seed is fixed and the standard defines the generator's sequence, so a failing round
        // comes back on the next run. Adding a name or an edit kind shifts the damage in all later
        // rounds.
        for (int round = 0; round < 1500; ++round) {
            // Starts from the intact fixture again, so damage does not pile up beyond the one to
            // four edits of a round.
            std::string text = original;
            int edits = 1 + static_cast<int>(random() % 4);
            // An erase can empty the text, and the modulo below would then divide by zero.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                std::size_t at = random() % text.size();
                switch (random() % 3) {
                case 0: text[at] = alphabet[random() % alphabet.size()]; break;
                case 1: text.erase(at, 1 + random() % 8); break;
                default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                }
            }
            // What is read does not matter here. Any exception other than an AgentError leaves the
            // test body and fails the test.
            try {
                // The name's prefix picks the reader, and anything that is neither a request nor a
                // result is read as a progress event.
                if (std::string_view(name).starts_with("request")) decoder.decode<AgentRequest>(text);
                else if (std::string_view(name).starts_with("result")) decoder.decode<AgentResult>(text);
                else decoder.decode<AgentProgressEvent>(text);
            } catch (const AgentError&) {}
        }
    }
}
