/*
 * Builds the agent folder paths by joining names, one level on top of another: the app identifier
 * gives the support folder name, agentDirectory adds "Agent", and the inbox, outbox and state
 * functions add their own folder. An unknown identifier yields nothing at the first step, and each
 * later step passes that on. The joining itself creates no folder or file.
 */
#include "agent/AgentPaths.h"

#include "platform/Paths.h"

namespace pelorin::agent {

std::optional<std::string> AgentPaths::supportDirectoryName(std::string_view appId) {
    if (appId == releaseAppId) return "Pelorin";
    if (appId == testAppId) return "Pelorin 1.3 test";
    return std::nullopt;
}

std::optional<std::filesystem::path> AgentPaths::agentDirectory(std::string_view appId,
                                                                const std::filesystem::path& applicationSupport) {
    auto name = supportDirectoryName(appId);
    if (!name) return std::nullopt;
    return applicationSupport / *name / "Agent";
}

std::optional<std::filesystem::path> AgentPaths::inboxDirectory(std::string_view appId,
                                                                const std::filesystem::path& applicationSupport) {
    auto dir = agentDirectory(appId, applicationSupport);
    if (!dir) return std::nullopt;
    return *dir / "inbox";
}

std::optional<std::filesystem::path> AgentPaths::outboxDirectory(std::string_view appId,
                                                                 const std::filesystem::path& applicationSupport) {
    auto dir = agentDirectory(appId, applicationSupport);
    if (!dir) return std::nullopt;
    return *dir / "outbox";
}

std::optional<std::filesystem::path> AgentPaths::stateDirectory(std::string_view appId,
                                                                const std::filesystem::path& applicationSupport) {
    auto dir = agentDirectory(appId, applicationSupport);
    if (!dir) return std::nullopt;
    return *dir / "state";
}

std::optional<std::filesystem::path> AgentPaths::inboxFile(std::string_view jobID, std::string_view appId,
                                                           const std::filesystem::path& applicationSupport) {
    // Checked before the id becomes part of a path, so a text such as "../x" is refused by its
    // length alone and cannot lead out of the inbox.
    if (!isValidJobID(jobID)) return std::nullopt;
    auto dir = inboxDirectory(appId, applicationSupport);
    if (!dir) return std::nullopt;
    // The id keeps its letter case, unlike in AgentJobLock::file, which lowers it: the caller's
    // spelling decides the file name.
    return *dir / (std::string(jobID) + ".json");
}

std::optional<std::filesystem::path> AgentPaths::outboxFile(std::string_view jobID, std::string_view appId,
                                                            const std::filesystem::path& applicationSupport) {
    if (!isValidJobID(jobID)) return std::nullopt;
    auto dir = outboxDirectory(appId, applicationSupport);
    if (!dir) return std::nullopt;
    return *dir / (std::string(jobID) + ".json");
}

bool AgentPaths::isValidJobID(std::string_view text) {
    // Groups of 8, 4, 4, 4 and 12 digits plus four dashes make 36, so the zero-based dash
    // positions below are 8, 13, 18 and 23.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::filesystem::path AgentPaths::defaultApplicationSupport() { return platform::paths::dataHome(); }

} // namespace pelorin::agent
