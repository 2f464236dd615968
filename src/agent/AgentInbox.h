// Loading a request file from the inbox without trusting it: no symbolic links, only the user's
// own regular files that nobody else can change, at most 1 MiB, a valid request for that job.
#pragma once
#include "agent/AgentRequest.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>

namespace pelorin::agent {

enum class AgentInboxFailure {
    missing,
    notRegularFile,
    notOwnedByUser,
    tooLarge,
    unreadable,
    malformed,
    jobMismatch,
    writableByOthers,
};

// The sentence that ends up in the rejection the client reads.
std::string_view message(AgentInboxFailure failure);

struct AgentInbox {
    AgentInbox() = delete;

    static constexpr std::int64_t maxBytes = 1'048'576;
    static constexpr std::size_t chunkBytes = 65'536;

    // Reads inbox/<jobID>.json. Never throws, never writes, never follows a final symbolic link.
    // The job id is validated before it becomes a file name; the request's "job" must equal it
    // ignoring ASCII case. Blocking; any thread.
    static std::variant<AgentRequest, AgentInboxFailure> load(std::string_view jobID,
                                                              const std::filesystem::path& directory,
                                                              std::uint32_t effectiveUID);
    // With the process's effective user id.
    static std::variant<AgentRequest, AgentInboxFailure> load(std::string_view jobID,
                                                              const std::filesystem::path& directory);
};

} // namespace pelorin::agent
