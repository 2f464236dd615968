// How the built pelorin ends, without a display: stopped from outside (logout's SIGTERM, Ctrl+C,
// a closed terminal) in the middle of a job started by the command-line client, and refusing a
// request handed over by another launch through that launch.
#include "AgentClient.h"

#include "agent/AgentJobLink.h"
#include "agent/AgentProtocol.h"
#include "agent/AgentURL.h"
#include "platform/Paths.h"
#include "queue/ExportQueueStore.h"
#include "testkit/HoldPoints.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <thread>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

// The built pelorin running in this test's home (the client started it, not us).
int pelorinIn(const fs::path& home) {
    std::error_code ec;
    const fs::path binary = fs::canonical(AgentClient::binary());
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "exe", ec) != binary) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (environment.find(std::string("HOME=") + home.string() + '\0') != std::string::npos) return std::stoi(name);
    }
    return -1;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string enlargeRequest(const fs::path& folder, const fs::path& out) {
    return R"({"command":"enlarge","sources":[{"path":")" + folder.string() + R"(","kind":"folder"}],"out":")" +
           out.string() + R"(","size":{"mode":"x2"},"method":"exact","format":"png"})";
}

} // namespace

// Each stop signal in the middle of a twenty-photo job: the job is interrupted, not cancelled. Its
// final document says the photos not done failed because Pelorin quit (app_quit, pointing to the
// Export Queue), the client waiting for it hears at once and ends with 2 (partial), the program ends
// with 128 + the signal, and it leaves neither its socket nor a half-written file. Every photo not
// written, the one in hand included, waits pending in the export queue for the next launch, none
// stopped. The job stands at its second photo, the first written, until the signal's stop has been
// made.
TEST(LifetimeEndToEnd, aStopSignalInterruptsTheJobAndKeepsItsPhotosForTheNextLaunch) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        testkit::TempHome home;
        AgentClient client;
        const fs::path in = home.root() / "in", out = home.root() / "out";
        for (int i = 0; i < 20; ++i)
            testkit::writeJpeg(in / ("p" + std::to_string(100 + i) + ".jpg"), {.width = 160, .height = 120});
        testkit::writeText(home.root() / "request.json", enlargeRequest(in, out));
        testkit::HoldPoints hold({"render#2"});
        auto command = AgentClient::spawn({PELORIN_CLIENT, (home.root() / "request.json").string()});
        ASSERT_TRUE(command.started());
        ASSERT_TRUE(hold.awaitReached("render#2"));
        std::string job;
        for (const auto& name : namesIn(client.agentDirectory() / "outbox"))
            if (auto r = client.result(name.substr(0, name.size() - 5)); r && r->state == AgentResultState::running)
                job = r->job;
        ASSERT_FALSE(job.empty()) << "no running job";
        const int pid = pelorinIn(home.root());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, signal), 0);

        // The stop settles the job in the main loop's step that stops the export; a request handed
        // over after that is handled after that step, so once it is answered the photo in hand may
        // go on and meets the stop.
        const auto stopped = client.waitFor(job,
                                            [](const AgentResult& r) { return r.state != AgentResultState::running; });
        auto doctor = client.request(AgentCommand::doctor);
        EXPECT_EQ(client.submit(doctor).status, 0);
        EXPECT_TRUE(client.result(doctor.job)) << "not answered by the stopping program";
        hold.release();

        // Not our child: its end is seen as its socket's and its document's.
        const auto waited = AgentClient::wait(command);
        EXPECT_EQ(waited.status, 2) << waited.error; // the client's "partial"
        EXPECT_TRUE(testkit::awaitProcessEnd(pid, std::chrono::minutes(10))) << "the program is still running";

        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->state, AgentResultState::partial);
        const fs::path link = client.agentDirectory() / "state" / (job + ".json");
        EXPECT_FALSE(AgentJobLink::fromJson(Json::parse(testkit::readText(link)), {}).cancelRequested);
        ASSERT_EQ(stopped->items.size(), 20u);
        int completed = 0, interrupted = 0;
        for (const auto& item : stopped->items) {
            if (item.state == AgentItemState::completed) ++completed;
            if (item.state == AgentItemState::failed && item.error && item.error->code == AgentErrorCode::appQuit)
                ++interrupted;
        }
        EXPECT_EQ(completed, 1);
        EXPECT_EQ(completed + interrupted, 20);

        // The export queue: the first photo written, the photo in hand (unless it was finished
        // meanwhile) and the rest pending; nothing stopped.
        queue::ExportQueueStore queued(home.dataHome() / "Pelorin" / "export-queue.json");
        ASSERT_EQ(queued.jobs().size(), 1u);
        std::vector<std::string> written;
        int pending = 0;
        for (const auto& item : queued.jobs()[0].items) {
            EXPECT_NE(item.state, queue::ExportQueueItemState::stopped) << item.sourceName;
            if (item.state == queue::ExportQueueItemState::pending) ++pending;
            if (item.state == queue::ExportQueueItemState::completed && item.outputPath)
                written.push_back(fs::path(*item.outputPath).filename().string());
        }
        EXPECT_GE(written.size(), 1u);
        EXPECT_LE(written.size(), 2u); // the first, and perhaps the one in hand
        EXPECT_EQ(int(written.size()) + pending, 20);
        // Only whole outputs (and the receipts published with them) in the destination.
        for (const auto& name : namesIn(out)) {
            const std::string image = name.substr(0, name.find(".pelorinreceipt"));
            EXPECT_NE(std::find(written.begin(), written.end(), image), written.end()) << name;
        }
        // No socket, and nothing else of the program's in its run-time folder (the test's own
        // captured outputs aside).
        for (const auto& name : namesIn(platform::paths::runtimeDir())) EXPECT_EQ(name.rfind("stderr-", 0), 0u) << name;
    }
}

// A request handed to a running Pelorin that has no display and cannot start it is refused to
// the launch that handed it over: that launch prints why and ends with the request's status,
// while the running one goes on with its own job (standing at its first photo meanwhile, then
// cancelled, so that the case stays short) and ends with 0, its own output untouched by the
// refusals.
TEST(LifetimeEndToEnd, aHandedOverRequestThatCannotStartIsRefusedByTheLaunchThatHandedIt) {
    testkit::TempHome home;
    AgentClient client;
    const fs::path in = home.root() / "in", out = home.root() / "out";
    for (int i = 0; i < 20; ++i)
        testkit::writeJpeg(in / ("p" + std::to_string(i) + ".jpg"), {.width = 160, .height = 120});
    const auto request = client.request(AgentCommand::enlarge);
    auto document = nlohmann::json::parse(AgentProtocol::makeEncoder().encode(request));
    document.update(nlohmann::json::parse(enlargeRequest(in, out)));
    client.writeRaw(request.job, document.dump());
    testkit::HoldPoints hold({"render#1"});
    auto running = AgentClient::start({AgentClient::runURL(request.job)});
    ASSERT_TRUE(hold.awaitReached("render#1"));

    struct Case {
        std::string argument;
        int status;
        std::string says;
    };
    const std::vector<Case> cases{
        {"pelorin://recipes", 1, "the Recipes window needs a display"},
        {"pelorin://recipe?id=nope&path=" + (in / "p0.jpg").string(), 1, "pelorin: "},
        {(in / "p1.jpg").string(), 2, "needs a window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto handed = AgentClient::run({c.argument});
        EXPECT_EQ(handed.status, c.status) << handed.error;
        EXPECT_NE(handed.error.find(c.says), std::string::npos) << handed.error;
        EXPECT_TRUE(running.running()) << "the running Pelorin ended";
    }
    const auto cancelled = AgentClient::run({*agent::AgentURL::cancelURL("pelorin", request.job)});
    EXPECT_EQ(cancelled.status, 0) << cancelled.error;
    hold.release();
    const auto finished = AgentClient::wait(running);
    EXPECT_EQ(finished.status, 0) << finished.error;
    EXPECT_EQ(finished.error.find("needs a display"), std::string::npos) << finished.error;
    EXPECT_EQ(finished.error.find("Recipe"), std::string::npos) << finished.error;
    const auto result = client.result(request.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::cancelled);
}

// A system that refuses the program a thread (a task limit reached; here a stack limit of 1 PiB,
// more than a process can map, which every new thread asks for): the launch says so and ends with 1 instead of
// aborting, and the next launch runs its job as if nothing had happened.
TEST(LifetimeEndToEnd, aLaunchRefusedAThreadSaysSoAndTheNextOneRuns) {
    testkit::TempHome home;
    AgentClient client;
    const fs::path in = home.root() / "in", out = home.root() / "out";
    testkit::writeJpeg(in / "a.jpg", {.width = 16, .height = 12});
    const auto request = client.request(AgentCommand::enlarge);
    auto document = nlohmann::json::parse(AgentProtocol::makeEncoder().encode(request));
    document.update(nlohmann::json::parse(enlargeRequest(in, out)));
    client.writeRaw(request.job, document.dump());

    auto refused = AgentClient::spawn(
        {"prlimit", "--stack=1125899906842624", AgentClient::binary(), AgentClient::runURL(request.job)});
    const auto ended = AgentClient::wait(refused);
    EXPECT_EQ(ended.status, 1) << ended.error;
    EXPECT_NE(ended.error.find("pelorin: the system refused Pelorin a thread it needed"), std::string::npos)
        << ended.error;
    EXPECT_EQ(ended.error.find("terminate called"), std::string::npos) << ended.error;

    const auto again = AgentClient::run({AgentClient::runURL(request.job)});
    EXPECT_EQ(again.status, 0) << again.error;
    const auto result = client.result(request.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::completed);
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"a_32x24.png"});
}
