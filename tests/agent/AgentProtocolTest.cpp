// Wire values, exit statuses and timestamps of the agent protocol.
#include "agent/AgentPlan.h"
#include "agent/AgentProgressEvent.h"
#include "agent/AgentResult.h"

#include <gtest/gtest.h>

using namespace pelorin::agent;

namespace {

// Checks order, spelling and both directions, so reordering an enumeration fails as surely as
// renaming a value. The size assertion keeps expected[i] in range; it leaves only this helper, and
// the caller goes on with its next table.
template <class E> void expectWireTable(const std::vector<std::string>& expected) {
    auto cases = allCases<E>();
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(wireValue(cases[i]), expected[i]);
        EXPECT_EQ(fromWire<E>(expected[i]), cases[i]);
    }
}

// Seconds are counted from the clock's epoch, which the test of at(0) below ties to
// 1970-01-01T00:00:00Z.
TimePoint at(std::int64_t seconds) { return TimePoint{} + std::chrono::seconds(seconds); }

} // namespace

TEST(AgentProtocol, EnumerationsInOrderWithTheirWireValues) {
    expectWireTable<AgentCommand>({"enlarge", "recipe_run", "recipe_list", "status", "cancel", "doctor"});
    expectWireTable<AgentSizeMode>({"x2", "x4", "x8", "percent", "long_edge", "width", "height", "box"});
    expectWireTable<AgentMethod>({"exact", "clarity", "enhance"});
    expectWireTable<AgentFormat>({"same", "png", "jpeg", "tiff", "webp", "avif", "heic"});
    expectWireTable<AgentIfExists>({"number", "skip", "overwrite"});
    expectWireTable<AgentSourceKind>({"file", "folder"});
    expectWireTable<AgentProgressEventName>({"job_started", "item_started", "item_progress", "item_completed",
                                             "item_failed", "item_skipped", "job_finished"});
    expectWireTable<AgentResultState>({"completed", "partial", "failed", "cancelled", "rejected", "running"});
    expectWireTable<AgentItemState>({"pending", "running", "completed", "skipped", "failed", "cancelled"});
    expectWireTable<AgentPlanAction>({"export", "number", "skip", "overwrite"});
    // The wire value is shorter than the enumerator's name, so it is checked by hand in both
    // directions. The other error codes are spelled out in the exit status table further down.
    EXPECT_EQ(wireValue(AgentErrorCode::internalError), "internal");
    EXPECT_EQ(fromWire<AgentErrorCode>("internal"), AgentErrorCode::internalError);
    EXPECT_EQ(allCases<AgentErrorCode>().size(), 18u);
}

TEST(AgentProtocol, WireMatchingIsExact) {
    // Each text must fail for both enumerations. "internal_error" resembles the enumerator
    // internalError, but the wire value is "internal"; the rest show that neither case nor
    // surrounding spaces are forgiven.
    for (const char* text : {"internal_error", "Recipe_Run", " enlarge", "enlarge ", "ENLARGE", ""}) {
        EXPECT_FALSE(fromWire<AgentCommand>(text)) << text;
        EXPECT_FALSE(fromWire<AgentErrorCode>(text)) << text;
    }
    EXPECT_TRUE(isInformationCommand(AgentCommand::recipeList));
    EXPECT_TRUE(isInformationCommand(AgentCommand::status));
    EXPECT_TRUE(isInformationCommand(AgentCommand::doctor));
    // cancel changes a job, so it does not count as an information command although it produces no
    // image.
    EXPECT_FALSE(isInformationCommand(AgentCommand::cancel));
    EXPECT_FALSE(isInformationCommand(AgentCommand::enlarge));
}

TEST(AgentProtocol, ExitStatusOfEveryErrorCode) {
    const std::pair<const char*, int> table[] = {
        {"invalid_argument", 1},   {"not_absolute_path", 1},
        {"source_missing", 3},     {"unreadable_source", 3},
        {"unsupported_format", 3}, {"out_required_for_folder", 1},
        {"output_exists", 3},      {"recipe_not_found", 1},
        {"recipe_invalid", 1},     {"onboarding_incomplete", 5},
        {"app_not_found", 5},      {"version_mismatch", 5},
        {"app_quit", 5},           {"timeout", 6},
        {"cancelled", 130},        {"request_expired", 1},
        {"export_failed", 3},      {"internal", 3},
    };
    // A code added to the enumeration without a row here fails at this point, before any status is
    // compared.
    ASSERT_EQ(std::size(table), allCases<AgentErrorCode>().size());
    for (const auto& [wire, status] : table) {
        auto code = fromWire<AgentErrorCode>(wire);
        // Asserted, not expected, because the code is dereferenced on the next lines.
        ASSERT_TRUE(code) << wire;
        EXPECT_EQ(static_cast<int>(exitCode(*code)), status) << wire;
        // The lookup table and the function must agree; at() throws if the table lacks a code.
        EXPECT_EQ(agentErrorExitCodes().at(*code), exitCode(*code));
    }
}

TEST(AgentProtocol, ExitCodeValuesAndResultStatuses) {
    for (int v : {0, 1, 2, 3, 5, 6, 130}) EXPECT_EQ(static_cast<int>(*agentExitCodeFromValue(v)), v);
    // 4 is a gap inside the range, and the others lie just outside the known values or at the top
    // of a status byte, so a plain range check would not pass.
    for (int v : {-1, 4, 7, 129, 131, 255}) EXPECT_FALSE(agentExitCodeFromValue(v)) << v;

    struct Case {
        AgentResultState state;
        std::optional<AgentErrorCode> error;
        std::optional<int> status;
    };
    // For a rejected result the error decides the status: appQuit gives 5, cancelled 130,
    // exportFailed 3, and no error at all falls back to 1. A running result has no status yet,
    // hence nullopt.
    const Case cases[] = {
        {AgentResultState::completed, {}, 0},
        {AgentResultState::partial, {}, 2},
        {AgentResultState::failed, {}, 3},
        {AgentResultState::cancelled, AgentErrorCode::cancelled, 130},
        {AgentResultState::running, {}, std::nullopt},
        {AgentResultState::rejected, {}, 1},
        {AgentResultState::rejected, AgentErrorCode::cancelled, 130},
        {AgentResultState::rejected, AgentErrorCode::appQuit, 5},
        {AgentResultState::rejected, AgentErrorCode::versionMismatch, 5},
        {AgentResultState::rejected, AgentErrorCode::exportFailed, 3},
    };
    for (const auto& c : cases) {
        AgentResult r;
        r.state = c.state;
        if (c.error) r.error = AgentErrorInfo{*c.error, "x"};
        auto status = exitCode(r);
        SCOPED_TRACE(std::string(wireValue(c.state)));
        // Presence is compared first and the values only when both exist, so the running row never
        // dereferences an empty optional.
        EXPECT_EQ(status.has_value(), c.status.has_value());
        if (status && c.status) {
            EXPECT_EQ(static_cast<int>(*status), *c.status);
        }
    }
}

TEST(AgentProtocol, Timestamps) {
    EXPECT_EQ(AgentProtocol::timestampString(at(1740821400)), "2025-03-01T09:30:00Z");
    // Fractions are cut off, not rounded: 999 ms past 09:30:00 still prints as 09:30:00.
    EXPECT_EQ(AgentProtocol::timestampString(at(1740821400) + std::chrono::milliseconds(999)), "2025-03-01T09:30:00Z");
    EXPECT_EQ(AgentProtocol::timestampString(at(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(AgentProtocol::timestampString(at(-1)), "1969-12-31T23:59:59Z");

    struct Case {
        const char* text;
        std::optional<TimePoint> time;
    };
    // An offset is converted, so 10:30 at +01:00 equals 09:30Z, but a missing zone, a space for
    // the T or a dot without digits is refused. Dates must exist: 29 February passes in 2024 and
    // fails in 2025. The 2262 row is about 9.215e18 ns, just under the signed 64-bit limit of
    // about 9.223e18, while years 1 and 9999 do not fit. Of the twenty nines in the last row, nine
    // are kept as nanoseconds and the rest dropped without overflow.
    const Case cases[] = {
        {"2025-03-01T09:30:00Z", at(1740821400)},
        {"2025-03-01T09:30:00.250Z", at(1740821400) + std::chrono::milliseconds(250)},
        {"2025-03-01T09:30:00.5Z", at(1740821400) + std::chrono::milliseconds(500)},
        {"2025-03-01T10:30:00+01:00", at(1740821400)},
        {"2024-02-29T00:00:00Z", at(1709164800)},
        {"2025-03-01 09:30:00", std::nullopt},
        {"2025-03-01T09:30:00", std::nullopt},
        {"2025-03-01T09:30:00.Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T09:30:00Zjunk", std::nullopt},
        {"", std::nullopt},
        {"2262-01-01T00:00:00Z", at(9214646400)},
        {"0001-01-01T00:00:00Z", std::nullopt}, // beyond the clock's span
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"2025-03-01T09:30:00.99999999999999999999Z", at(1740821400) + std::chrono::nanoseconds(999999999)},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentProtocol::parseTimestamp(c.text), c.time) << c.text;

    // The same bad text as in the table, now inside an event: the decoder must turn the parser's
    // nullopt into an error that quotes the offending value.
    auto decoder = AgentProtocol::makeDecoder();
    try {
        decoder.decode<AgentProgressEvent>(
            R"({"schema":"s","event":"job_started","job":"j","ts":"2025-03-01 09:30:00"})");
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_STREQ(e.what(), "Not an ISO-8601 UTC timestamp: 2025-03-01 09:30:00");
        EXPECT_EQ(e.kind(), AgentErrorKind::dataCorrupted);
    }
}

TEST(AgentProtocol, WriterIsCompactSortedWithPlainSlashes) {
    AgentItem item;
    item.source = "/a/b c/d.png";
    item.state = AgentItemState::completed;
    item.output = "/x/y.png";
    item.width = 2;
    // Keys come out in alphabetical order whatever order the fields were set in. The unset error
    // is written as null, not left out, and slashes are not escaped as \/.
    EXPECT_EQ(AgentProtocol::makeEncoder().encode(item),
              R"({"error":null,"output":"/x/y.png","source":"/a/b c/d.png","state":"completed","width":2})");
    // The initializer gives version, build and bundle id, and the output sorts them to build,
    // bundle_id, version.
    EXPECT_EQ(AgentProtocol::makeEncoder().encode(AgentAppInfo{"1.0.0", "100", "com.pelorin.app"}),
              R"({"build":"100","bundle_id":"com.pelorin.app","version":"1.0.0"})");
}
