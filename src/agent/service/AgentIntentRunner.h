// Runs an intent's agent request to its end: turns the files a caller passed into paths (staging
// content that came without one), checks Save To, tells the application delegate that an intent
// is running (so a launch for this work can quit afterwards), refuses work before onboarding,
// runs the job and answers the written files or the job's failure.
//
// Threads: any thread but the main one; it goes to the main thread only for the delegate and
// the onboarding flag, and posts the end report there. No state of its own. Errors:
// AgentIntentFailure; staging passes on platform::files::FileError.
#pragma once
#include "agent/AgentRequest.h"
#include "agent/AgentResult.h"
#include "agent/service/AgentIntentMapping.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

// Content without a file: a name and an open descriptor, closed with the last owner.
class IntentContent {
public:
    IntentContent(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
    ~IntentContent();
    IntentContent(const IntentContent&) = delete;
    IntentContent& operator=(const IntentContent&) = delete;

    const std::string& name() const { return name_; }
    int fd() const { return fd_; }

private:
    std::string name_;
    int fd_;
};

// A file an intent receives: a path or URI used in place, or content to stage.
struct IntentFile {
    std::optional<std::string> location;
    std::shared_ptr<const IntentContent> content;

    static IntentFile at(std::string location) { return {std::move(location), nullptr}; }
    // Takes ownership of fd.
    static IntentFile withContent(std::string name, int fd) {
        return {std::nullopt, std::make_shared<const IntentContent>(std::move(name), fd)};
    }
};

namespace AgentIntentRunner {

// Content larger than this is refused rather than staged.
inline constexpr std::uint64_t maxContentBytes = 500'000'000; // "500 MB" in the refusal

// The application's delegate as the runner sees it (only when it is the application's own).
struct Delegate {
    std::function<bool()> beginAgentIntent;                // main thread; answers quit-when-done
    std::function<void(bool quitWhenDone)> endAgentIntent; // main thread
};

struct Environment {
    // Runs the task on the main thread and answers true, or false when the application is going
    // away and it will never run.
    std::function<bool(const std::function<void()>&)> onMain;
    // Queues a task for the main thread without waiting.
    std::function<void(std::function<void()>)> postMain;
    // Main thread: the delegate, when the application has its own.
    std::function<std::optional<Delegate>()> delegate;
    // Main thread: whether onboarding has finished.
    std::function<bool()> firstLaunchDone;
    // Runs a request as an agent job without quit-when-done of its own; blocks until its final
    // result.
    std::function<AgentResult(const AgentRequest&)> run;
    std::filesystem::path stagingRoot;
    // Hears each copy staged for this run, in a folder of its own (the bus removes the copies
    // when the call ends, and whole folders of calls a stop cut short).
    std::function<void(const std::filesystem::path& file)> staged;
    std::uint64_t contentCap = maxContentBytes;
    std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
    std::function<std::string()> newJob = AgentIntentMapping::EnlargeInput::newJobID;
    AgentIntentMapping::IsDirectory isDirectory = AgentIntentMapping::fileSystemIsDirectory;

    // The platform's main queue, the staging root in the run-time folder, the system clock and
    // new UUIDs, with the application's delegate, onboarding flag and job service given.
    static Environment live(std::function<std::optional<Delegate>()> delegate, std::function<bool()> firstLaunchDone,
                            std::function<AgentResult(const AgentRequest&)> run);
};

// One path per file, in order: locations as given, content staged (each in a folder of its own).
std::vector<std::string> urls(const std::vector<IntentFile>& files, const Environment& environment);
// The Save To folder as given; content, or a URI that is no local file URL, is refused.
std::optional<std::string> folder(const std::optional<IntentFile>& saveTo);
// The bytes of content: a regular file (memfd included) read from its start, up to cap bytes.
std::string readContent(const IntentContent& content, std::uint64_t cap);
// Steps 1 to 6: delegate and onboarding on the main thread, the end report posted on every way
// out after that, the job, its failure or its files.
std::vector<std::string> perform(const AgentRequest& request, const Environment& environment);

inline constexpr const char* saveToMessage = "Save To needs a folder on this computer.";
inline constexpr const char* onboardingMessage = "Open Pelorin once to finish setup.";

} // namespace AgentIntentRunner

} // namespace pelorin::agent
