// How the built pelorin ends, without a display: stopped from outside (logout's SIGTERM, Ctrl+C,
// a closed terminal) in the middle of a job started by the command-line client, and refusing a
// request handed over by another launch through that launch.
#include "AgentClient.h"

#include "agent/AgentProtocol.h"
#include "agent/AgentURL.h"
#include "platform/Paths.h"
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

// Each stop signal in the middle of a twenty-photo job: the photo in hand is stopped as Stop does,
// the job's final document says "cancelled" with the job-level error, the client waiting for it
// hears at once and ends with 130, the program ends with 128 + the signal, and it leaves neither
// its socket nor a half-written file.
TEST(LifetimeEndToEnd, aStopSignalCancelsTheJobAndLeavesNothingBehind) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        testkit::TempHome home;
        AgentClient client;
        const fs::path in = home.root() / "in", out = home.root() / "out";
        for (int i = 0; i < 20; ++i)
            testkit::writeJpeg(in / ("p" + std::to_string(100 + i) + ".jpg"), {.width = 160, .height = 120});
        testkit::writeText(home.root() / "request.json", enlargeRequest(in, out));
        auto command = AgentClient::spawn({PELORIN_CLIENT, (home.root() / "request.json").string()});
        ASSERT_TRUE(command.started());

        // Wait for the first photo written, then stop the program the client started. The photo
        // is seen in the destination: the job's document says so only at its next heartbeat, a
        // second later, by when an unloaded machine may have finished all twenty.
        std::string job;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        const auto photoWritten = [&out] {
            for (const auto& name : namesIn(out))
                if (fs::path(name).extension() == ".png") return true;
            return false;
        };
        while (job.empty() && std::chrono::steady_clock::now() < deadline) {
            if (photoWritten())
                for (const auto& name : namesIn(client.agentDirectory() / "outbox")) {
                    auto r = client.result(name.substr(0, name.size() - 5));
                    if (r && r->state == AgentResultState::running) job = r->job;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(job.empty()) << "no photo was written while the job ran";
        const int pid = pelorinIn(home.root());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, signal), 0);

        // Not our child: its end is seen as its socket's and its document's.
        const auto stopped = client.waitFor(
            job, [](const AgentResult& r) { return r.state != AgentResultState::running; }, 60);
        const auto waited = AgentClient::wait(command, 60);
        EXPECT_EQ(waited.status, 130) << waited.error; // the client's "cancelled"
        EXPECT_TRUE(testkit::awaitProcessEnd(pid, std::chrono::seconds(60))) << "the program is still running";

        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->state, AgentResultState::cancelled);
        ASSERT_TRUE(stopped->error);
        EXPECT_EQ(wireValue(stopped->error->code), std::string("cancelled"));
        EXPECT_EQ(stopped->error->message, "The job was cancelled.");
        ASSERT_EQ(stopped->items.size(), 20u);
        int completed = 0, cancelled = 0;
        std::vector<std::string> written;
        for (const auto& item : stopped->items) {
            if (item.state == AgentItemState::completed) {
                ++completed;
                ASSERT_TRUE(item.output);
                written.push_back(fs::path(*item.output).filename().string());
            }
            if (item.state == AgentItemState::cancelled) ++cancelled;
        }
        EXPECT_GE(completed, 1);
        EXPECT_LT(completed, 20);
        EXPECT_EQ(completed + cancelled, 20);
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
// while the running one goes on with its own job (cancelled here, so that the case stays short)
// and ends with 0, its own output untouched by the refusals.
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
    auto running = AgentClient::start({AgentClient::runURL(request.job)});
    ASSERT_TRUE(client.waitFor(request.job, [](const AgentResult& r) { return r.state == AgentResultState::running; }));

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
        const auto handed = AgentClient::run({c.argument}, 60);
        EXPECT_EQ(handed.status, c.status) << handed.error;
        EXPECT_NE(handed.error.find(c.says), std::string::npos) << handed.error;
        EXPECT_TRUE(running.running()) << "the job ended before the hand-over: nothing was handed over";
    }
    const auto cancelled = AgentClient::run({*agent::AgentURL::cancelURL("pelorin", request.job)}, 60);
    EXPECT_EQ(cancelled.status, 0) << cancelled.error;
    const auto finished = AgentClient::wait(running);
    EXPECT_EQ(finished.status, 0) << finished.error;
    EXPECT_EQ(finished.error.find("needs a display"), std::string::npos) << finished.error;
    EXPECT_EQ(finished.error.find("Recipe"), std::string::npos) << finished.error;
    const auto result = client.result(request.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::cancelled);
}
