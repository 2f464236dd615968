/*
 * Exercises the update check in three layers. The first feeds hand-made transport responses and a
 * fake transport to the checker, so outcomes and the request shape are tested without a network.
 * The second keeps preferences in a temporary settings file and passes in a fixed time, which
 * makes the due and skip decisions repeatable. The third sends requests through the live
 * transport, mostly to one local HTTPS server shared by the suite; checkNow turns the asynchronous
 * completion into a return value there.
 */
#include "app/updates/UpdateChecker.h"

#include "platform/Json.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include "app/LocalHttpsServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace pelorin::app {
namespace {

using Outcome = UpdateChecker::Outcome;
using namespace std::chrono_literals;

const std::string kValid =
    R"({"version":"2.0","download":"https://pelorin.app/download","notes":"https://pelorin.app/notes"})";

// The links repeat those in kValid, so manifestOf("2.0") equals what parsing kValid yields and
// whole outcomes can be compared.
UpdateManifest manifestOf(const std::string& version) {
    return UpdateManifest{.version = version,
                          .download = "https://pelorin.app/download",
                          .notes = "https://pelorin.app/notes"};
}

TEST(UpdateCheckerTest, InterpretsResponses) {
    // One byte more than the 65536 that ManifestOutcomesAgainstALocalServer shows to be accepted.
    const std::string big = std::string(65537, ' ');
    struct Case {
        const char* name;
        TransportResponse response;
        std::string current;
        Outcome expected;
    };
    // The error and status rows keep the valid body, so only the transport error or the status can
    // cause the failure. Versions compare by value, not text: 2.0 offered to 2.0.0 is no update,
    // and the outcome repeats the current version as it was passed in. A current version that
    // cannot be parsed, such as dev, gives up to date rather than a failure.
    const Case cases[] = {
        {"newer", {kValid, 200, std::nullopt}, "1.9.9", Outcome::available(manifestOf("2.0"))},
        {"same", {kValid, 200, std::nullopt}, "2.0.0", Outcome::upToDate("2.0.0")},
        {"older", {kValid, 200, std::nullopt}, "2.1", Outcome::upToDate("2.1")},
        {"unparsable current", {kValid, 200, std::nullopt}, "dev", Outcome::upToDate("dev")},
        {"error with body", {kValid, 200, std::string("reset")}, "1.0", Outcome::failed()},
        {"no status", {kValid, std::nullopt, std::nullopt}, "1.0", Outcome::failed()},
        {"201", {kValid, 201, std::nullopt}, "1.0", Outcome::failed()},
        {"304", {kValid, 304, std::nullopt}, "1.0", Outcome::failed()},
        {"404", {kValid, 404, std::nullopt}, "1.0", Outcome::failed()},
        {"no body", {std::nullopt, 200, std::nullopt}, "1.0", Outcome::failed()},
        {"malformed", {std::string("{"), 200, std::nullopt}, "1.0", Outcome::failed()},
        {"oversized", {big, 200, std::nullopt}, "1.0", Outcome::failed()},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateChecker::interpret(c.response, c.current), c.expected) << c.name;
}

TEST(UpdateCheckerTest, RequestShape) {
    const UpdateRequest request = UpdateChecker::makeRequest("https://pelorin.app/version.json");
    EXPECT_EQ(request.url, "https://pelorin.app/version.json");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.timeout, 10s);
    EXPECT_FALSE(request.handleCookies);
    EXPECT_TRUE(request.ignoreCaches);
    // Vector equality depends on order, so Accept has to come before User-Agent.
    const std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/json"},
                                                                   {"User-Agent", "Pelorin"}};
    EXPECT_EQ(request.headers, headers);
}

TEST(UpdateCheckerTest, CheckCompletesOncePerTransportCompletionWithTheInterpretedOutcome) {
    std::vector<UpdateRequest> seen;
    // This transport calls done before it returns, so the outcome is already stored when check
    // comes back and the test needs no waiting.
    UpdateTransport transport = [&](const UpdateRequest& request, std::function<void(TransportResponse)> done) {
        seen.push_back(request);
        done({kValid, 200, std::nullopt});
    };
    std::vector<Outcome> outcomes;
    UpdateChecker::check("1.0", "https://pelorin.app/v.json", transport, [&](Outcome o) { outcomes.push_back(o); });
    // Fatal, because the next line indexes the vector; the same goes for outcomes below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, "https://pelorin.app/v.json");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], Outcome::available(manifestOf("2.0")));
}

class UpdateSettingsTest : public ::testing::Test {
protected:
    // Declared before defaults, whose initializer uses it: members are built in declaration order
    // and destroyed in reverse, so the directory outlives the settings. Each test gets its own
    // fixture and so starts with nothing stored.
    testkit::TempDir dir;
    platform::Settings defaults{dir / "defaults.json"};
    const platform::WallTime now = platform::WallTime{} + std::chrono::hours(24 * 365 * 56);
};

TEST_F(UpdateSettingsTest, AutomaticChecksAreOnUntilTurnedOff) {
    EXPECT_TRUE(UpdateChecker::automaticChecksEnabled(defaults));
    UpdateChecker::setAutomaticChecks(false, defaults);
    EXPECT_FALSE(UpdateChecker::automaticChecksEnabled(defaults));
    UpdateChecker::setAutomaticChecks(true, defaults);
    EXPECT_TRUE(UpdateChecker::automaticChecksEnabled(defaults));
    // A missing key means on, as the first expectation shows, but stored text such as NO or banana
    // means off.
    defaults.set(UpdateChecker::autoCheckKey, "NO");
    EXPECT_FALSE(UpdateChecker::automaticChecksEnabled(defaults));
    defaults.set(UpdateChecker::autoCheckKey, "banana");
    EXPECT_FALSE(UpdateChecker::automaticChecksEnabled(defaults));
}

TEST_F(UpdateSettingsTest, DueTest) {
    // With no check recorded yet, one is due at once. Passing true as the first argument holds it
    // back regardless.
    EXPECT_TRUE(UpdateChecker::shouldCheckAutomatically(false, defaults, now));
    EXPECT_FALSE(UpdateChecker::shouldCheckAutomatically(true, defaults, now));

    struct Case {
        double lastCheckAgo; // seconds before now
        bool due;
    };
    // The default interval is 86400 seconds and its end counts: 86399 is too early, 86400 is due.
    // For -60 the recorded date lies a minute after now, and such a future date makes a check due
    // instead of blocking it.
    const Case cases[] = {{0, false}, {86399, false}, {86400, true}, {200000, true}, {-60, true}};
    for (const auto& c : cases) {
        UpdateChecker::recordCheck(defaults, now - std::chrono::seconds(static_cast<long>(c.lastCheckAgo)));
        EXPECT_EQ(UpdateChecker::shouldCheckAutomatically(false, defaults, now), c.due) << c.lastCheckAgo;
        EXPECT_FALSE(UpdateChecker::shouldCheckAutomatically(true, defaults, now));
    }
    UpdateChecker::recordCheck(defaults, now);
    // The last argument replaces the default interval. An age of 3600 seconds is due here, though
    // it would be far too recent for the daily one.
    EXPECT_TRUE(UpdateChecker::shouldCheckAutomatically(false, defaults, now + 3600s, 3600));

    // A stored value that is no date is treated like a missing one.
    defaults.set(UpdateChecker::lastCheckKey, "yesterday"); // not a date
    EXPECT_TRUE(UpdateChecker::shouldCheckAutomatically(false, defaults, now));

    UpdateChecker::recordCheck(defaults, now);
    UpdateChecker::setAutomaticChecks(false, defaults);
    // Without a date a check would be due, so the refusal below can only come from the setting
    // being off.
    defaults.remove(UpdateChecker::lastCheckKey);
    EXPECT_FALSE(UpdateChecker::shouldCheckAutomatically(false, defaults, now));
}

TEST_F(UpdateSettingsTest, AlertTestHonoursTheSkippedVersionInVersionOrder) {
    struct Case {
        std::optional<std::string> skipped;
        std::string offered;
        std::string current;
        bool alerts;
    };
    // An alert needs an offer newer than the current version and not equal to the skipped one.
    // Skipping 2.0 also silences 2.0.0 but not 2.0.1, and skipping 3.0 does not silence the lower
    // 2.5. A skipped value that is not a version is ignored, while an unparsable current version
    // prevents the alert.
    const Case cases[] = {
        {std::nullopt, "2.0", "1.0", true},    {std::nullopt, "1.0", "1.0", false}, {std::nullopt, "0.9", "1.0", false},
        {std::nullopt, "2.0", "dev", false},   {"2.0", "2.0", "1.0", false},        {"2.0", "2.0.0", "1.0", false},
        {"2.0", "2.0.1", "1.0", true},         {"2.1", "2.1.0", "1.0", false},      {"3.0", "2.5", "1.0", true},
        {"not a version", "2.0", "1.0", true},
    };
    for (const auto& c : cases) {
        if (c.skipped) UpdateChecker::skip(*c.skipped, defaults);
        else defaults.remove(UpdateChecker::skippedVersionKey);
        EXPECT_EQ(UpdateChecker::shouldAlertAutomatically(manifestOf(c.offered), c.current, defaults), c.alerts)
            << c.skipped.value_or("-") << " " << c.offered << " " << c.current;
    }
}

class UpdateCheckerLiveTest : public ::testing::Test {
protected:
    // Started once for the suite and reused, so files put by one test stay available to later
    // ones.
    static void SetUpTestSuite() { server = new LocalHttpsServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so the bodies can rely on a running
        // server.
        if (!server->running()) GTEST_SKIP() << "python3 or openssl missing";
    }

    // One check through the live transport, waited for (the completion comes on another thread).
    // Unless a case sets one, the time-out is one only a hung server reaches: the server is local.
    static Outcome checkNow(const std::string& path, const std::string& current, TransportOptions options = {}) {
        // Filled in only when the case names no file; UntrustedCertificateFails depends on its own
        // choice being kept.
        if (options.caFile.empty()) options.caFile = server->caFile();
        if (!options.timeout) options.timeout = 5min;
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Outcome> result;
        const auto caller = std::this_thread::get_id();
        bool otherThread = false;
        UpdateChecker::check(current, server->url(path), UpdateChecker::makeTransport(options), [&](Outcome o) {
            // The lock is held through notify_all, so the waiting thread cannot return and destroy
            // the condition variable in the middle of that call.
            std::lock_guard lock(mutex);
            otherThread = std::this_thread::get_id() != caller;
            result = std::move(o);
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a completion that arrived before this point
        // is not missed. Ten minutes exceeds the default time-out of five, which lets the
        // transport report its own time-out first.
        done.wait_for(lock, 10min, [&] { return result.has_value(); });
        EXPECT_TRUE(otherThread);
        return result.value_or(Outcome{Outcome::Kind::failed, "timed out waiting", std::nullopt});
    }

    static LocalHttpsServer* server;
};
LocalHttpsServer* UpdateCheckerLiveTest::server = nullptr;

TEST_F(UpdateCheckerLiveTest, ManifestOutcomesAgainstALocalServer) {
    const std::string base =
        R"({"version":"2.0","download":"https://pelorin.app/download","notes":"https://pelorin.app/notes","pad":")";
    server->put("valid.json", kValid);
    server->put("malformed.json", R"({"version":"2.0",)");
    // Well-formed JSON that differs from kValid only in the plain http download link, so the
    // link's scheme is what fails it.
    server->put("untrusted.json",
                R"({"version":"2.0","download":"http://pelorin.app/download","notes":"https://pelorin.app/notes"})");
    // The padding brings the file to exactly 65536 bytes: base has 102, the closing quote and
    // brace take 2, and 65432 x characters fill the rest. The next file has one more.
    server->put("exact.json", base + std::string(65536 - base.size() - 2, 'x') + "\"}");
    server->put("oversized.json", base + std::string(65537 - base.size() - 2, 'x') + "\"}");

    struct Case {
        const char* name;
        std::string path;
        std::string current;
        Outcome expected;
    };
    // The unsized paths serve the same files without a length, so the size limit must also hold
    // when no length announces the excess.
    const Case cases[] = {
        {"newer", "/files/valid.json", "1.5", Outcome::available(manifestOf("2.0"))},
        {"same", "/files/valid.json", "2.0.0", Outcome::upToDate("2.0.0")},
        {"older", "/files/valid.json", "3", Outcome::upToDate("3")},
        {"malformed", "/files/malformed.json", "1.0", Outcome::failed()},
        {"untrusted link", "/files/untrusted.json", "1.0", Outcome::failed()},
        {"HTTP 404", "/status/404", "1.0", Outcome::failed()},
        {"HTTP 500", "/status/500", "1.0", Outcome::failed()},
        {"HTTP 304", "/status/304", "1.0", Outcome::failed()},
        {"redirect to http", "/redirect-http", "1.0", Outcome::failed()},
        {"oversized", "/files/oversized.json", "1.0", Outcome::failed()},
        {"oversized without a length", "/unsized/oversized.json", "1.0", Outcome::failed()},
        {"newer without a length", "/unsized/valid.json", "1.0", Outcome::available(manifestOf("2.0"))},
    };
    for (const auto& c : cases) EXPECT_EQ(checkNow(c.path, c.current), c.expected) << c.name;

    for (const char* path : {"/files/exact.json", "/unsized/exact.json"})
        EXPECT_EQ(checkNow(path, "1.0").kind, Outcome::Kind::available) << path << ": 65536 bytes are accepted";
}

TEST_F(UpdateCheckerLiveTest, TimeOutFails) {
    // The 500 ms set here takes the place of checkNow's five minutes.
    EXPECT_EQ(checkNow("/slow/3", "1.0", {.caFile = "", .timeout = 500ms}), Outcome::failed());
}

TEST_F(UpdateCheckerLiveTest, UntrustedCertificateFails) {
    // Put again so the test also works when run alone, and a missing file cannot be the reason for
    // the failure.
    server->put("valid.json", kValid);
    // The system's authorities do not know the test certificate.
    TransportOptions options;
    options.caFile = "/etc/ssl/certs/ca-certificates.crt";
    EXPECT_EQ(checkNow("/files/valid.json", "1.0", options), Outcome::failed());
}

TEST_F(UpdateCheckerLiveTest, SendsTheRequestHeaders) {
    // Calls fetch directly because an Outcome does not carry the response body, which here holds
    // the header values the server received.
    const TransportResponse response = UpdateChecker::fetch(UpdateChecker::makeRequest(server->url("/echo-headers")),
                                                            {.caFile = server->caFile(), .timeout = 5min});
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "application/json\nPelorin\n");
}

TEST_F(UpdateCheckerLiveTest, PlainHttpIsNeverFetched) {
    const TransportResponse response =
        UpdateChecker::fetch(UpdateChecker::makeRequest("http://127.0.0.1:9/version.json"), {});
    // The refusal is reported as a transport error, which interpret then turns into an ordinary
    // failed outcome.
    EXPECT_TRUE(response.error);
    EXPECT_EQ(UpdateChecker::interpret(response, "1.0"), Outcome::failed());
}

} // namespace
} // namespace pelorin::app
