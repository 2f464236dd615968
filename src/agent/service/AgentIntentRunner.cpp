/*
 * Carries an intent from the files a caller handed over to the written results. urls() and
 * folder() turn the inputs into usable paths, copying descriptor content into the staging root.
 * perform() then visits the main thread once to announce the run to the delegate, checks
 * onboarding and runs the request. From that visit on, a stack object owes the delegate its end
 * report, also when the job throws.
 */
#include "agent/service/AgentIntentRunner.h"

#include "platform/Dispatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelorin::agent {

IntentContent::~IntentContent() {
    // A negative descriptor means there is none to close.
    if (fd_ >= 0) ::close(fd_);
}

namespace AgentIntentRunner {

namespace {

std::string inQuotes(const std::string& name) { return "\u201C" + AgentIntentMapping::stagedName(name) + "\u201D"; }

std::string sizeText(std::uint64_t bytes) {
    // Only whole decimal megabytes are shortened: 500,000,000 gives "500 MB", while 1,500,000
    // stays "1500000 bytes".
    if (bytes >= 1'000'000 && bytes % 1'000'000 == 0) return std::to_string(bytes / 1'000'000) + " MB";
    return std::to_string(bytes) + " bytes";
}

// Posts the end report when the run leaves, whichever way it leaves.
class EndReport {
public:
    EndReport(const Environment& environment, std::optional<Delegate> delegate, bool quitWhenDone)
        : environment_(environment), delegate_(std::move(delegate)), quitWhenDone_(quitWhenDone) {}
    ~EndReport() {
        if (!delegate_ || !delegate_->endAgentIntent) return;
        try {
            // The callback and the flag are copied into the task, because it may run after this
            // object is gone.
            environment_.postMain([end = delegate_->endAgentIntent, quit = quitWhenDone_] { end(quit); });
        } catch (...) {
            // Only an allocation can fail here; the count then stays up and nothing quits.
        }
    }
    EndReport(const EndReport&) = delete;
    EndReport& operator=(const EndReport&) = delete;

private:
    // Held by reference, so the environment must outlive this object.
    const Environment& environment_;
    std::optional<Delegate> delegate_;
    bool quitWhenDone_;
};

} // namespace

Environment Environment::live(std::function<std::optional<Delegate>()> delegate, std::function<bool()> firstLaunchDone,
                              std::function<AgentResult(const AgentRequest&)> run) {
    Environment e;
    e.onMain = [](const std::function<void()>& task) {
        platform::onMain(task);
        return true;
    };
    e.postMain = [](std::function<void()> task) { platform::asyncMain(std::move(task)); };
    e.delegate = std::move(delegate);
    e.firstLaunchDone = std::move(firstLaunchDone);
    e.run = std::move(run);
    e.stagingRoot = AgentIntentMapping::stagingRoot();
    return e;
}

std::string readContent(const IntentContent& content, std::uint64_t cap) {
    struct stat st {};
    // Pipes, sockets and devices could hang a worker or never end; only files are read.
    if (::fstat(content.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        throw AgentIntentFailure(AgentErrorCode::invalidArgument,
                                 "The image " + inQuotes(content.name()) + " is not a regular file.");
    auto tooLarge = [&] {
        return AgentIntentFailure(AgentErrorCode::invalidArgument,
                                  "The image " + inQuotes(content.name()) + " is larger than " + sizeText(cap) + ".");
    };
    if (static_cast<std::uint64_t>(st.st_size) > cap) throw tooLarge();
    // From the start, whatever the sender's offset; the file may grow meanwhile, so the cap
    // holds for what is read too.
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        // pread leaves the descriptor's own offset alone. The bytes gathered so far give the next
        // position: after one full chunk of 65,536 bytes the next read starts at 65,536.
        ssize_t n = ::pread(content.fd(), chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
        // A signal interrupted the read; the same position is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw AgentIntentFailure(AgentErrorCode::invalidArgument,
                                     "The image " + inQuotes(content.name()) + " cannot be read.");
        if (n == 0) return bytes;
        // Tested before appending, so the buffer never grows past cap; content of exactly cap
        // bytes still passes.
        if (bytes.size() + static_cast<std::uint64_t>(n) > cap) throw tooLarge();
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> urls(const std::vector<IntentFile>& files, const Environment& environment) {
    std::vector<std::string> out;
    for (const auto& file : files) {
        // A location wins over content, and an entry with neither adds no path.
        if (file.location) {
            out.push_back(*file.location);
        } else if (file.content) {
            auto bytes = readContent(*file.content, environment.contentCap);
            const auto staged = AgentIntentMapping::stagedFile(file.content->name(), bytes, environment.stagingRoot);
            // Reported after each copy, so earlier copies are already known when a later file
            // fails.
            if (environment.staged) environment.staged(staged);
            out.push_back(staged.string());
        }
    }
    return out;
}

std::optional<std::string> folder(const std::optional<IntentFile>& saveTo) {
    if (!saveTo) return std::nullopt;
    if (!saveTo->location) throw AgentIntentFailure(AgentErrorCode::invalidArgument, saveToMessage);
    const auto reading = AgentIntentMapping::readFilePath(*saveTo->location);
    // A file URI that names no folder here says what is wrong with it.
    if (!reading.path)
        throw AgentIntentFailure(AgentErrorCode::invalidArgument, reading.refusal.value_or(saveToMessage));
    // The text goes on as the caller gave it; the parsed path served only the check.
    return saveTo->location;
}

std::vector<std::string> perform(const AgentRequest& request, const Environment& environment) {
    std::optional<Delegate> delegate;
    bool quitWhenDone = false;
    bool onboarded = false;
    bool ran = environment.onMain([&] {
        if (environment.delegate) delegate = environment.delegate();
        if (delegate && delegate->beginAgentIntent) quitWhenDone = delegate->beginAgentIntent();
        onboarded = environment.firstLaunchDone && environment.firstLaunchDone();
    });
    if (!ran)
        throw AgentIntentFailure(AgentErrorCode::internalError,
                                 AgentIntentMapping::defaultMessage(AgentErrorCode::internalError));
    // Made before the onboarding check, so that a refusal there also reports the end of the run
    // that beginAgentIntent() announced.
    EndReport end(environment, delegate, quitWhenDone);
    if (!onboarded) throw AgentIntentFailure(AgentErrorCode::onboardingIncomplete, onboardingMessage);
    return AgentIntentMapping::finish(environment.run(request));
}

} // namespace AgentIntentRunner

} // namespace pelorin::agent
