// Why one source's export failed, as the agent reports it: the engine's own case, or what is not
// an engine error (the pipeline's bookkeeping halt, anything else), and the agent error it becomes.
// Pure; any thread.
#pragma once
#include "agent/AgentErrorInfo.h"

#include "engine/EngineTypes.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace pelorin::agent {

struct ExportFailure {
    enum class Other { bookkeepingPending, other };

    std::variant<engine::EngineError::Kind, Other> kind = Other::other;
    std::string message;                       // the error's sentence, kept unchanged
    std::optional<std::filesystem::path> file; // the file an `encode` error names

    // The failure an item's or a job's error stands for.
    static ExportFailure of(const std::exception_ptr& error);
};

// The agent error of a failed source. An `encode` failure is `outputExists` when a file exists
// now at `output` (or, without one, at the error's file), else `exportFailed`.
AgentErrorInfo itemError(const ExportFailure& failure, const std::optional<std::filesystem::path>& output,
                         const std::function<bool(const std::filesystem::path&)>& fileExists = {});

} // namespace pelorin::agent
