/*
 * Plays the script's side of the exchange: a request is encoded into the inbox, the program is
 * started with a URL naming the job, and the answer is read back from the outbox under the same
 * id. Paths are worked out from the current data home at each call, so the temporary home must be
 * in place before a client is built. The request file has to be there before the launch; submit
 * keeps that order, while tests that act on a running program call write, start and wait
 * themselves.
 */
#include "AgentClient.h"

#include "agent/AgentFileStore.h"
#include "agent/AgentPaths.h"
#include "agent/AgentURL.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Uuid.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace pelorin::e2e {
namespace fs = std::filesystem;

AgentClient::AgentClient(bool onboarded) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The session bus stays: every case runs on a bus of its own (tests/testkit/test-session),
    // never the user's, and its notification server and intents calls meet the program there.
    if (onboarded) platform::Settings(platform::paths::defaultsFile()).set("firstLaunchDone", true);
}

fs::path AgentClient::agentDirectory() const { return platform::paths::dataHome() / "Pelorin" / "Agent"; }

std::string AgentClient::newJob() const { return platform::makeUuid(); }

// Each call draws a new id and the current time, so requests from one client get separate inbox
// and outbox files.
agent::AgentRequest AgentClient::request(agent::AgentCommand command) const {
    return agent::AgentRequest(newJob(), command, std::chrono::system_clock::now());
}

// Takes the text as it is, which lets a test plant a malformed request; write passes its encoded
// requests through here too.
void AgentClient::writeRaw(const std::string& job, const std::string& text) const {
    agent::AgentFileStore::ensureDirectory(agentDirectory() / "inbox");
    agent::AgentFileStore::writeAtomically(text, agentDirectory() / "inbox" / (job + ".json"));
}

void AgentClient::write(const agent::AgentRequest& request) const {
    writeRaw(request.job, agent::AgentProtocol::makeEncoder().encode(request));
}

std::string AgentClient::runURL(const std::string& job) { return *agent::AgentURL::runURL("pelorin", job); }

testkit::Process AgentClient::start(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{binary()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return spawn(all);
}

// PELORIN_E2E_BINARY runs the cases against another build (to show a case failing before a fix).
std::string AgentClient::binary() {
    // A variable set to an empty string counts as unset.
    const char* other = std::getenv("PELORIN_E2E_BINARY");
    return other && *other ? other : PELORIN_BINARY;
}

testkit::Process AgentClient::spawn(const std::vector<std::string>& argv) { return testkit::Process::start(argv); }

Run AgentClient::wait(testkit::Process& program, double timeoutSeconds) {
    const auto ended = program.wait(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeoutSeconds)));
    // On a timeout the words go in front of what the program had written to standard error, so a
    // failure message shows both.
    return {.status = ended.status, .error = (ended.timedOut ? "timed out" : "") + ended.errors};
}

Run AgentClient::run(const std::vector<std::string>& arguments, double timeoutSeconds) {
    auto program = start(arguments);
    return wait(program, timeoutSeconds); // one not started: status -1 and why
}

Run AgentClient::submit(const agent::AgentRequest& request) const {
    write(request);
    return run({runURL(request.job)});
}

std::optional<std::string> AgentClient::resultText(const std::string& job) const {
    auto path = agentDirectory() / "outbox" / (job + ".json");
    if (!fs::exists(path)) return std::nullopt;
    return testkit::readText(path);
}

std::optional<agent::AgentResult> AgentClient::waitFor(const std::string& job,
                                                       const std::function<bool(const agent::AgentResult&)>& done,
                                                       double seconds) const {
    // The steady clock keeps a wall clock change from stretching or cutting the wait. With zero
    // seconds the loop is not entered and the failure is recorded at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            // The predicate runs inside the try as well, so an exception from it also means "not
            // yet".
            if (auto r = result(job); r && done(*r)) return r;
        } catch (const std::exception&) {
            // A document being replaced reads again on the next look.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no such result for job " << job;
    return std::nullopt;
}

std::optional<agent::AgentResult> AgentClient::result(const std::string& job) const {
    auto text = resultText(job);
    if (!text) return std::nullopt;
    return agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(*text);
}

} // namespace pelorin::e2e
