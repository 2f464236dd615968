// A client of the agent interface as scripts are: writes inbox/<job>.json, runs the built
// pelorin with the run URL, reads outbox/<job>.json. One per temporary home.
#pragma once
#include "agent/AgentRequest.h"
#include "agent/AgentResult.h"
#include "testkit/Process.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::e2e {

struct Run {
    int status = -1;   // exit status, or 128 + signal
    std::string error; // standard error
};

class AgentClient {
public:
    // Marks onboarding done in the current (temporary) home unless told otherwise.
    explicit AgentClient(bool onboarded = true);

    std::filesystem::path agentDirectory() const;
    std::string newJob() const;
    agent::AgentRequest request(agent::AgentCommand command) const;
    void write(const agent::AgentRequest& request) const;
    void writeRaw(const std::string& job, const std::string& text) const;

    // Runs pelorin with these arguments and waits (bounded) for it to exit.
    // A guard against a hung program, not a measure of speed: a loaded CI machine runs one
    // enlargement in well under a minute, but a run of several can take minutes.
    static constexpr double guardSeconds = 600;
    static Run run(const std::vector<std::string>& arguments, double timeoutSeconds = guardSeconds);
    // Starts pelorin without waiting.
    static testkit::Process start(const std::vector<std::string>& arguments);
    // Starts any program (found on PATH) the same way.
    static testkit::Process spawn(const std::vector<std::string>& argv);
    static std::string binary();
    // Waits (bounded) for a started program; past the bound it is killed and the run's error
    // says "timed out".
    static Run wait(testkit::Process& program, double timeoutSeconds = guardSeconds);

    Run submit(const agent::AgentRequest& request) const;
    // Polls outbox/<job>.json until `done` holds for it (a test failure after `seconds`).
    std::optional<agent::AgentResult> waitFor(const std::string& job,
                                              const std::function<bool(const agent::AgentResult&)>& done,
                                              double seconds = guardSeconds) const;
    std::optional<agent::AgentResult> result(const std::string& job) const;
    std::optional<std::string> resultText(const std::string& job) const;
    static std::string runURL(const std::string& job);
};

} // namespace pelorin::e2e
