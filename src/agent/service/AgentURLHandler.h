// Turns an agent route into work: loads and vets the job's request from the inbox, refuses
// repeats (settling a repeated job that a killed process left running) and requests before
// first-launch setup, answers information requests at once, hands everything else to the job
// service, settles what killed processes left running, and asks the application to quit when a
// launch for work is idle again. Main thread; no state besides its collaborators.
#pragma once
#include "agent/AgentRequest.h"
#include "agent/AgentResult.h"
#include "agent/AgentURL.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

class AgentJobService;

// The run summary a finished command-line job leaves for the user's notification.
struct AgentCompletionSummary {
    std::string itemTitle;
    std::int64_t exported = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    std::int64_t numbered = 0;
    bool usedEnhance = false;
    std::vector<std::string> reasons; // "photo.jpg: message" for each failed or skipped item
    bool operator==(const AgentCompletionSummary&) const = default;
};

namespace AgentCompletionNotice {
inline constexpr const char* title = "Command-line export";
bool shouldNotify(const AgentRequest& request, const AgentResult& result);
AgentCompletionSummary summary(const AgentResult& result);
} // namespace AgentCompletionNotice

class AgentURLHandler : public std::enable_shared_from_this<AgentURLHandler> {
public:
    static constexpr const char* onboardingMessage = "Open Pelorin once to finish setup.";

    struct Dependencies {
        std::filesystem::path inboxDirectory;
        std::uint32_t effectiveUID = 0;
        std::function<bool()> onboardingDone;
        std::function<bool(const std::string&)> outboxExists;
        std::function<void(const AgentRequest&, bool, std::function<void(const AgentResult&)>)> submit;
        std::function<bool(const std::string&)> cancel;
        std::function<void(const std::string&, const std::optional<AgentRequest>&, AgentErrorCode, const std::string&)>
            reject;
        std::function<void(const AgentResult&)> notify;
        std::function<void()> quitIfIdle;
        std::function<void(const std::string&)> log;
        std::function<void(const AgentRequest&)> answerInfo; // may be absent
        // A job whose document exists, opened again: settled when no process runs it any more
        // (a document a killed process left "running"); may be absent.
        std::function<void(const std::string&)> revisit;
        // Settles every document left "running" by a process that is gone; after each route.
        std::function<void()> settleAbandoned; // may be absent

        // Over a job service; the host supplies onboarding, notification and quitting.
        static Dependencies live(const std::shared_ptr<AgentJobService>& service, std::function<bool()> onboardingDone,
                                 std::function<void(const AgentResult&)> notify, std::function<void()> quitIfIdle);
    };

    static std::shared_ptr<AgentURLHandler> make(Dependencies dependencies);
    const Dependencies& dependencies() const { return dependencies_; }

    void handle(const AgentURL::Route& route, bool launchedForWork);

private:
    explicit AgentURLHandler(Dependencies d) : dependencies_(std::move(d)) {}
    void run(const std::string& jobID, bool launchedForWork);
    void finish(bool launchedForWork) const;
    Dependencies dependencies_;
};

} // namespace pelorin::agent
