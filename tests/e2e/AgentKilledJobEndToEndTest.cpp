// An agent job of twenty photos whose Pelorin is killed with SIGKILL at one moment or another of
// its run. Whatever starts Pelorin next (the waiting client, the job's own URL, another job's URL,
// a plain start, a cancel, the session bus) settles the job once: its one final document counts
// exactly the images published with their receipts, and the names it held are free again.
#include "AgentClient.h"

#include "agent/AgentJobLink.h"
#include "agent/AgentJobLock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "queue/ExportQueueStore.h"
#include "queue/ReceiptLocation.h"
#include "testkit/PrivateBus.h"
#include "testkit/Process.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

constexpr int photoCount = 20;

struct Output {
    int status = -1;
    std::string out;
    std::string err;
};

// The `pelorin` command as a script runs it (a guard against a hang, not a measure).
Output runClient(const std::vector<std::string>& arguments) {
    // PELORIN_E2E_CLIENT, as PELORIN_E2E_BINARY for the program, runs the case against another build.
    const char* other = std::getenv("PELORIN_E2E_CLIENT");
    std::vector<std::string> args{other && *other ? other : PELORIN_CLIENT};
    args.insert(args.end(), arguments.begin(), arguments.end());
    testkit::Process client = testkit::Process::start(args);
    Output result;
    if (!client.started()) return result;
    const testkit::ProcessResult ended = client.wait(std::chrono::seconds(600));
    result.status = ended.status;
    result.out = ended.output;
    result.err = ended.errors;
    return result;
}

// A call to the intents' service on a private session bus whose service file names the built
// program, so the call starts it as the desktop would.
void callOverTheBus(const testkit::TempHome& home) {
    testkit::writeText(home.dataHome() / "dbus-1" / "services" / "com.pelorin.app.service",
                       "[D-BUS Service]\nName=com.pelorin.app\nExec=" + AgentClient::binary() + " --dbus-activated\n");
    testkit::PrivateBus bus;
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(connection) << (error ? error->message : "");
    GVariant* reply = g_dbus_connection_call_sync(connection, "com.pelorin.app", "/com/pelorin/app",
                                                  "com.pelorin.app.Intents", "GetRecipes", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 600000, nullptr, &error);
    EXPECT_TRUE(reply) << (error ? error->message : "");
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    // The started program ends by itself a few seconds after its last call; the bus goes with it.
    // The bound only ends a wait for a program that stays for good.
    guint32 pid = 0;
    if (GVariant* owner = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                      g_variant_new("(s)", "com.pelorin.app"), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)) {
        g_variant_get(owner, "(u)", &pid);
        g_variant_unref(owner);
    }
    g_object_unref(connection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The images in a folder that were published with their receipts: a receipt found for the image
// whose output hash is the image's own.
std::set<std::string> publishedWithReceipts(const fs::path& folder) {
    std::set<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto& path = entry.path();
        if (path.extension() != ".png" || path.filename().string().front() == '.') continue;
        const auto receipt = queue::ReceiptLocation::existingPath(path);
        if (!receipt) continue;
        const auto document = nlohmann::json::parse(testkit::readText(*receipt));
        if (document.value("output_sha256", std::string()) == platform::files::sha256File(path))
            out.insert(path.string());
    }
    return out;
}

enum class Route { waitingClient, ownURL, anotherJob, plainStart, cancel, sessionBus };

const char* name(Route route) {
    switch (route) {
    case Route::waitingClient: return "the client that was waiting";
    case Route::ownURL: return "the job's own URL";
    case Route::anotherJob: return "another job's URL";
    case Route::plainStart: return "a plain start";
    case Route::cancel: return "pelorin --cancel";
    case Route::sessionBus: return "a call on the session bus";
    }
    return "";
}

struct Case {
    const char* killAt;
    Route route;
};

// The lock file goes when the settling Pelorin lets go of the job, just after its final document;
// a client that printed that document may end first. False only when it stays for good.
bool goesAway(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !fs::exists(file);
}

// The case's name in the test list: the route and the kill point, in letters and digits.
std::string testName(const Case& c) {
    static const char* const routes[] = {"WaitingClient", "OwnURL", "AnotherJob", "PlainStart", "Cancel", "SessionBus"};
    std::string out = std::string(routes[static_cast<int>(c.route)]) + "_";
    for (const char* p = c.killAt; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

// How a case shows in the test's listing.
void PrintTo(const Case& c, std::ostream* out) { *out << c.killAt << ", settled by " << name(c.route); }

} // namespace

// One case a test of its own: each runs Pelorin some six times on twenty photos.
class AgentKilledJob : public ::testing::TestWithParam<Case> {};

TEST_P(AgentKilledJob, theNextStartOfAnyKindSettlesItOnceWithWhatIsOnDisk) {
    const Case& c = GetParam();
    SCOPED_TRACE(std::string(c.killAt) + ", settled by " + name(c.route));
    testkit::TempHome home;
    AgentClient client;
    const fs::path in = home.root() / "in", out = home.root() / "out";
    for (int i = 1; i <= photoCount; ++i) {
        char file[16];
        std::snprintf(file, sizeof file, "p%02d.png", i);
        testkit::writePng(in / file, {.width = 24 + i, .height = 16});
    }
    auto job = client.request(AgentCommand::enlarge);
    job.sources = std::vector<AgentSource>{{in.string(), AgentSourceKind::folder}};
    job.out = out.string();
    job.size = AgentSize{.mode = AgentSizeMode::x2};
    job.method = AgentMethod::exact;
    job.format = AgentFormat::png;
    job.notify = false;

    ::setenv("PELORIN_TEST_KILL_AT", c.killAt, 1);
    Output waiting;
    if (c.route == Route::waitingClient) {
        // The client starts Pelorin, which dies under it: the client starts it again to settle.
        const fs::path requestFile = home.root() / "request.json";
        testkit::writeText(requestFile, AgentProtocol::makeEncoder().encode(job));
        waiting = runClient({requestFile.string()});
    } else {
        const auto killed = client.submit(job);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.error;
    }
    ::unsetenv("PELORIN_TEST_KILL_AT");
    const fs::path lockFile = AgentJobLock::file(client.agentDirectory() / "state", job.job);
    if (c.route != Route::waitingClient) {
        // Left behind by the killed process: its document "running", its lock file held by nobody.
        ASSERT_EQ(client.result(job.job)->state, AgentResultState::running);
        EXPECT_TRUE(fs::exists(lockFile));
    }

    int expectedStatus = -1;
    switch (c.route) {
    case Route::waitingClient: break;
    case Route::ownURL: {
        const auto reopened = AgentClient::run({AgentClient::runURL(job.job)});
        EXPECT_EQ(reopened.status, 0) << reopened.error;
        break;
    }
    case Route::anotherJob: {
        auto doctor = client.request(AgentCommand::doctor);
        EXPECT_EQ(client.submit(doctor).status, 0);
        break;
    }
    case Route::plainStart: {
        // Without a display a plain start says it needs a window, but settles first.
        const auto plain = AgentClient::run({});
        EXPECT_EQ(plain.status, 2) << plain.error;
        break;
    }
    case Route::cancel: {
        waiting = runClient({"--cancel", job.job});
        expectedStatus = 130;
        break;
    }
    case Route::sessionBus: callOverTheBus(home); break;
    }

    const auto text = client.resultText(job.job);
    ASSERT_TRUE(text);
    const auto settled = AgentProtocol::makeDecoder().decode<AgentResult>(*text);
    ASSERT_NE(settled.state, AgentResultState::running);
    EXPECT_TRUE(settled.finishedAt);
    EXPECT_TRUE(goesAway(lockFile));
    if (c.route == Route::waitingClient || c.route == Route::cancel) {
        // The client printed the settled document and ended with its status.
        EXPECT_EQ(waiting.out, *text + "\n") << waiting.err;
        const int status = static_cast<int>(*exitCode(settled));
        EXPECT_EQ(waiting.status, status) << waiting.err;
        if (expectedStatus >= 0) EXPECT_EQ(waiting.status, expectedStatus);
    }

    // The document counts exactly what was published with its receipt, item by item.
    ASSERT_EQ(settled.items.size(), static_cast<std::size_t>(photoCount));
    const auto published = publishedWithReceipts(out);
    std::set<std::string> completed;
    std::vector<std::string> unpublishedSources;
    for (const auto& item : settled.items) {
        EXPECT_NE(item.state, AgentItemState::pending);
        EXPECT_NE(item.state, AgentItemState::running);
        if (item.state == AgentItemState::completed) {
            ASSERT_TRUE(item.output);
            completed.insert(*item.output);
            EXPECT_TRUE(item.receipt) << *item.output;
        } else if (c.route == Route::cancel) {
            unpublishedSources.push_back(item.source);
            EXPECT_EQ(item.state, AgentItemState::cancelled) << item.source;
        } else {
            unpublishedSources.push_back(item.source);
            EXPECT_EQ(item.state, AgentItemState::failed) << item.source;
            ASSERT_TRUE(item.error) << item.source;
            EXPECT_EQ(item.error->code, AgentErrorCode::appQuit);
        }
    }
    EXPECT_EQ(completed, published);
    EXPECT_EQ(settled.counts.completed, static_cast<std::int64_t>(published.size()));
    EXPECT_LT(published.size(), static_cast<std::size_t>(photoCount));

    // Once only: another start leaves the document as it is.
    EXPECT_EQ(AgentClient::run({AgentClient::runURL(job.job)}).status, 0);
    EXPECT_EQ(client.resultText(job.job), text);

    // Nothing of it waits in the export queue, so a later job takes the names it had planned.
    const auto link =
        AgentJobLink::fromJson(Json::parse(testkit::readText(client.agentDirectory() / "state" / (job.job + ".json"))),
                               {});
    const std::set<std::string> queueJobs(link.queueJobs.begin(), link.queueJobs.end());
    const queue::ExportQueueStore queueFile(queue::ExportQueueStore::stateDirectory() / "export-queue.json");
    for (const auto& queued : queueFile.jobs()) {
        if (!queueJobs.count(queued.id)) continue;
        for (const auto& item : queued.items) {
            EXPECT_NE(item.state, queue::ExportQueueItemState::pending) << item.id;
            EXPECT_NE(item.state, queue::ExportQueueItemState::running) << item.id;
        }
    }
    auto again = client.request(AgentCommand::enlarge);
    again.sources = std::vector<AgentSource>{};
    for (const auto& source : unpublishedSources) again.sources->push_back({source, AgentSourceKind::file});
    again.out = out.string();
    again.size = AgentSize{.mode = AgentSizeMode::x2};
    again.method = AgentMethod::exact;
    again.format = AgentFormat::png;
    again.notify = false;
    again.dryRun = true;
    ASSERT_EQ(client.submit(again).status, 0);
    // A Pelorin still in its wait after the last request takes this one over and writes the
    // plan a moment after the launch that handed it over has ended.
    const auto planned = client.waitFor(again.job, [](const AgentResult&) { return true; });
    ASSERT_TRUE(planned);
    const auto plan = planned->plan;
    ASSERT_TRUE(plan);
    for (const auto& item : plan->items) {
        const auto source = fs::path(item.source).stem().string();
        EXPECT_EQ(fs::path(item.output).filename().string().rfind(source + "_", 0), 0u) << item.output;
        EXPECT_EQ(item.action, AgentPlanAction::exportFile) << item.output; // not numbered
    }
}

INSTANTIATE_TEST_SUITE_P(KillPointsAndRoutes, AgentKilledJob,
                         ::testing::Values(Case{"render#4", Route::waitingClient}, Case{"published#6", Route::ownURL},
                                           Case{"queue-saved#8", Route::anotherJob},
                                           Case{"decode#1", Route::plainStart}, Case{"encode#5", Route::cancel},
                                           Case{"publish.movedImage#3", Route::sessionBus}),
                         [](const ::testing::TestParamInfo<Case>& info) { return testName(info.param); });

// Killed while the job's request was still being resolved, before its first document: the
// request would stay unanswered for good. The next start answers it once, with a final document
// that says Pelorin quit before the job began; nothing was written.
TEST(AgentKilledJobBeforeItsFirstDocument, theNextStartAnswersItsRequestOnce) {
    testkit::TempHome home;
    AgentClient client;
    const fs::path in = home.root() / "in", out = home.root() / "out";
    for (const char* name : {"a.png", "b.png"}) testkit::writePng(in / name, {.width = 24, .height = 16});
    auto job = client.request(AgentCommand::enlarge);
    job.sources = std::vector<AgentSource>{{in.string(), AgentSourceKind::folder}};
    job.out = out.string();
    job.method = AgentMethod::exact;
    job.notify = false;

    ::setenv("PELORIN_TEST_KILL_AT", "agent.resolve", 1);
    const auto killed = client.submit(job);
    ::unsetenv("PELORIN_TEST_KILL_AT");
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.error;
    ASSERT_FALSE(client.resultText(job.job));
    const fs::path lockFile = AgentJobLock::file(client.agentDirectory() / "state", job.job);
    EXPECT_TRUE(fs::exists(lockFile));

    // Without a display a plain start says it needs a window, but answers first.
    EXPECT_EQ(AgentClient::run({}).status, 2);
    const auto text = client.resultText(job.job);
    ASSERT_TRUE(text);
    const auto answered = AgentProtocol::makeDecoder().decode<AgentResult>(*text);
    EXPECT_EQ(answered.state, AgentResultState::failed);
    EXPECT_TRUE(answered.finishedAt);
    ASSERT_TRUE(answered.error);
    EXPECT_EQ(answered.error->code, AgentErrorCode::appQuit);
    EXPECT_EQ(answered.request.command, AgentCommand::enlarge);
    EXPECT_TRUE(goesAway(lockFile));
    EXPECT_FALSE(fs::exists(out));

    // Once only: another start leaves the document as it is.
    auto doctor = client.request(AgentCommand::doctor);
    EXPECT_EQ(client.submit(doctor).status, 0);
    EXPECT_EQ(client.resultText(job.job), text);
}
