/*
 * Turns a caught exception into an agent error in two steps. ExportFailure::of sorts the exception
 * by type into a kind, a sentence and sometimes a file; itemError then picks the error code for
 * that kind and passes the sentence on. codeOf is a fixed table, but an encode failure is judged
 * by looking at the disk, so its code depends on what exists when itemError runs.
 */
#include "agent/service/AgentExportFailure.h"

#include "export/ExportJob.h"
#include "export/ExportOperationLedger.h"

#include <system_error>

namespace pelorin::agent {

ExportFailure ExportFailure::of(const std::exception_ptr& error) {
    ExportFailure failure;
    failure.message = exporting::describe(error);
    try {
        // A null pointer must not be rethrown (undefined behaviour); skipping it leaves the kind
        // at its default, Other::other.
        if (error) std::rethrow_exception(error);
    } catch (const engine::EngineError& e) {
        failure.kind = e.kind();
        if (e.kind() == engine::EngineError::Kind::encode) failure.file = e.path();
    } catch (const exporting::ExportBookkeepingPending&) {
        failure.kind = Other::bookkeepingPending;
    } catch (...) {
        failure.kind = Other::other;
    }
    return failure;
}

namespace {

AgentErrorCode codeOf(engine::EngineError::Kind kind) {
    using K = engine::EngineError::Kind;
    // Without a default label, a compiler that warns about switches can point out a kind added
    // later.
    switch (kind) {
    case K::unreadable:
    case K::unsupportedDepth: return AgentErrorCode::unreadableSource;
    case K::multiFrame:
    case K::unsupportedFormat:
    case K::animatedWebP: return AgentErrorCode::unsupportedFormat;
    case K::cancelled: return AgentErrorCode::cancelled;
    case K::nameTaken: return AgentErrorCode::outputExists;
    case K::encode: // decided by the disk, below
    case K::tooLarge:
    case K::sourceTooLargeToOpen: // a sound photo, as the plan's pixel-limit exclusions say
    case K::sourceTooLargeToEnlarge:
    case K::webPDimensionExceeded:
    case K::processingFailed:
    case K::missingDisclosure:
    case K::nameTooLong:
    case K::jpegEncode: return AgentErrorCode::exportFailed;
    }
    return AgentErrorCode::exportFailed;
}

} // namespace

AgentErrorInfo itemError(const ExportFailure& failure, const std::optional<std::filesystem::path>& output,
                         const std::function<bool(const std::filesystem::path&)>& fileExists) {
    const auto* engineKind = std::get_if<engine::EngineError::Kind>(&failure.kind);
    if (!engineKind) {
        const bool pending = std::get<ExportFailure::Other>(failure.kind) == ExportFailure::Other::bookkeepingPending;
        return {pending ? AgentErrorCode::internalError : AgentErrorCode::exportFailed, failure.message};
    }
    if (*engineKind != engine::EngineError::Kind::encode) return {codeOf(*engineKind), failure.message};
    const auto target = output ? output : failure.file;
    // The error_code overload does not throw: a path that cannot be examined counts as absent,
    // which leads to exportFailed.
    const auto exists = [&](const std::filesystem::path& p) {
        if (fileExists) return fileExists(p);
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    };
    return {target && exists(*target) ? AgentErrorCode::outputExists : AgentErrorCode::exportFailed, failure.message};
}

} // namespace pelorin::agent
