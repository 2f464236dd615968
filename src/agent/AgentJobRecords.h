// Pure helpers of the job service: item counts, the agent error of a failed export, and the
// main-queue heartbeat timer.
#pragma once
#include "agent/AgentErrorInfo.h"
#include "agent/AgentItem.h"

#include "platform/Clock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

// What went wrong with one source's export, as the job service classifies the error it caught
// (the engine's error cases, the pipeline's bookkeeping refusal, anything else).
enum class ExportFailureKind {
    unreadable, multiFrame, unsupportedFormat, unsupportedDepth, tooLarge, webPDimensionExceeded,
    animatedWebP, processingFailed, encode, missingDisclosure, cancelled, jpegEncode,
    bookkeepingPending, other,
};

struct ExportFailure {
    ExportFailureKind kind = ExportFailureKind::other;
    std::string message;                    // the error's sentence, kept unchanged
    std::optional<std::filesystem::path> path; // the file an `encode` error names
};

struct AgentJobRecords {
    AgentJobRecords() = delete;

    // Items by state; pending and running are not counted; `cancelled` absent when zero.
    static AgentCounts counts(const std::vector<AgentItem>& items);

    // The agent error of a failed source. An `encode` failure is `outputExists` when a file
    // exists now at `output` (or, without one, at the error's file), else `exportFailed`.
    static AgentErrorInfo itemError(const ExportFailure& failure,
                                    const std::optional<std::filesystem::path>& output,
                                    const std::function<bool(const std::filesystem::path&)>& fileExists = {});

    // Calls `fire` on the main queue every `interval` seconds, first after one interval. The
    // returned action stops it (call it on the main thread); after that `fire` never runs again.
    static std::function<void()> mainQueueTimer(double interval, std::function<void()> fire,
                                                platform::Scheduler& scheduler);
    static std::function<void()> mainQueueTimer(double interval, std::function<void()> fire);
};

} // namespace pelorin::agent
