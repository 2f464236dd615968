#include "agent/AgentJobRecords.h"

#include <system_error>

namespace pelorin::agent {

AgentCounts AgentJobRecords::counts(const std::vector<AgentItem>& items) {
    AgentCounts c;
    std::int64_t cancelled = 0;
    for (const auto& item : items) {
        switch (item.state) {
        case AgentItemState::completed: ++c.completed; break;
        case AgentItemState::skipped: ++c.skipped; break;
        case AgentItemState::failed: ++c.failed; break;
        case AgentItemState::cancelled: ++cancelled; break;
        case AgentItemState::pending:
        case AgentItemState::running: break;
        }
    }
    if (cancelled > 0) c.cancelled = cancelled;
    return c;
}

AgentErrorInfo AgentJobRecords::itemError(const ExportFailure& failure,
                                          const std::optional<std::filesystem::path>& output,
                                          const std::function<bool(const std::filesystem::path&)>& fileExists) {
    auto exists = [&](const std::filesystem::path& p) {
        if (fileExists) return fileExists(p);
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    };
    AgentErrorCode code = AgentErrorCode::exportFailed;
    switch (failure.kind) {
    case ExportFailureKind::unreadable:
    case ExportFailureKind::unsupportedDepth: code = AgentErrorCode::unreadableSource; break;
    case ExportFailureKind::multiFrame:
    case ExportFailureKind::unsupportedFormat:
    case ExportFailureKind::animatedWebP: code = AgentErrorCode::unsupportedFormat; break;
    case ExportFailureKind::encode: {
        auto target = output ? output : failure.path;
        code = target && exists(*target) ? AgentErrorCode::outputExists : AgentErrorCode::exportFailed;
        break;
    }
    case ExportFailureKind::cancelled: code = AgentErrorCode::cancelled; break;
    case ExportFailureKind::bookkeepingPending: code = AgentErrorCode::internalError; break;
    case ExportFailureKind::tooLarge:
    case ExportFailureKind::webPDimensionExceeded:
    case ExportFailureKind::processingFailed:
    case ExportFailureKind::missingDisclosure:
    case ExportFailureKind::jpegEncode:
    case ExportFailureKind::other: code = AgentErrorCode::exportFailed; break;
    }
    return {code, failure.message};
}

} // namespace pelorin::agent
