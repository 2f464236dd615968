#include "AgentClient.h"

#include "agent/AgentFileStore.h"
#include "agent/AgentPaths.h"
#include "agent/AgentURL.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Uuid.h"
#include "testkit/Testkit.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelorin::e2e {
namespace fs = std::filesystem;

AgentClient::AgentClient(bool onboarded) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The program serves com.pelorin.app on any session bus it finds: never the user's own.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (onboarded) platform::Settings(platform::paths::defaultsFile()).set("firstLaunchDone", true);
}

fs::path AgentClient::agentDirectory() const { return platform::paths::dataHome() / "Pelorin" / "Agent"; }

std::string AgentClient::newJob() const { return platform::makeUuid(); }

agent::AgentRequest AgentClient::request(agent::AgentCommand command) const {
    return agent::AgentRequest(newJob(), command, std::chrono::system_clock::now());
}

void AgentClient::writeRaw(const std::string& job, const std::string& text) const {
    agent::AgentFileStore::ensureDirectory(agentDirectory() / "inbox");
    agent::AgentFileStore::writeAtomically(text, agentDirectory() / "inbox" / (job + ".json"));
}

void AgentClient::write(const agent::AgentRequest& request) const {
    writeRaw(request.job, agent::AgentProtocol::makeEncoder().encode(request));
}

std::string AgentClient::runURL(const std::string& job) { return *agent::AgentURL::runURL("pelorin", job); }

int AgentClient::start(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{PELORIN_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (platform::paths::runtimeDir() / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

Run AgentClient::wait(int pid, double timeoutSeconds) {
    Run run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    while (true) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.error = "timed out";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto errFile = platform::paths::runtimeDir() / "stderr.txt";
    if (fs::exists(errFile)) run.error += testkit::readText(errFile);
    return run;
}

Run AgentClient::run(const std::vector<std::string>& arguments, double timeoutSeconds) {
    int pid = start(arguments);
    if (pid < 0) return {};
    return wait(pid, timeoutSeconds);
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

std::optional<agent::AgentResult> AgentClient::result(const std::string& job) const {
    auto text = resultText(job);
    if (!text) return std::nullopt;
    return agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(*text);
}

} // namespace pelorin::e2e
