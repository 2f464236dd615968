// The agent folder layout (inbox, outbox, state) and the job-id rule; pure, any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::agent {

struct AgentPaths {
    AgentPaths() = delete;

    static constexpr std::string_view releaseAppId = "com.pelorin.app";
    static constexpr std::string_view testAppId = "com.pelorin.app.test13";

    // "Pelorin" for the release identifier, "Pelorin 1.3 test" for the test one, else nothing.
    static std::optional<std::string> supportDirectoryName(std::string_view appId);
    // applicationSupport / support folder name / "Agent". On Linux the application-support
    // folder is the data folder (defaultApplicationSupport()).
    static std::optional<std::filesystem::path> agentDirectory(std::string_view appId,
                                                               const std::filesystem::path& applicationSupport);
    static std::optional<std::filesystem::path> inboxDirectory(std::string_view appId,
                                                               const std::filesystem::path& applicationSupport);
    static std::optional<std::filesystem::path> outboxDirectory(std::string_view appId,
                                                                const std::filesystem::path& applicationSupport);
    // The job service's third folder, beside inbox and outbox, for job link files.
    static std::optional<std::filesystem::path> stateDirectory(std::string_view appId,
                                                               const std::filesystem::path& applicationSupport);
    // inbox / <job>.json and outbox / <job>.json; nothing for an invalid job id.
    static std::optional<std::filesystem::path> inboxFile(std::string_view jobID, std::string_view appId,
                                                          const std::filesystem::path& applicationSupport);
    static std::optional<std::filesystem::path> outboxFile(std::string_view jobID, std::string_view appId,
                                                           const std::filesystem::path& applicationSupport);

    // 36 characters: "-" at the 9th, 14th, 19th and 24th, an ASCII hex digit everywhere else.
    // Only such a text ever becomes a file name.
    static bool isValidJobID(std::string_view text);

    // $XDG_DATA_HOME (default ~/.local/share).
    static std::filesystem::path defaultApplicationSupport();
};

} // namespace pelorin::agent
