#include "app/ExportBackendWiring.h"

#include "engine/EngineTypes.h"
#include "export/ExportController.h"
#include "platform/Files.h"

namespace pelorin::app {

namespace {

using exporting::ExportController;

// The agent's view of an export error: its kind and the user sentence.
agent::ExportFailure failureOf(const std::exception_ptr& error) {
    agent::ExportFailure f;
    f.message = ExportController::describe(error);
    try {
        if (error) std::rethrow_exception(error);
    } catch (const engine::EngineError& e) {
        using K = engine::EngineError::Kind;
        using A = agent::ExportFailureKind;
        switch (e.kind()) {
        case K::unreadable: f.kind = A::unreadable; break;
        case K::multiFrame: f.kind = A::multiFrame; break;
        case K::unsupportedFormat: f.kind = A::unsupportedFormat; break;
        case K::unsupportedDepth: f.kind = A::unsupportedDepth; break;
        case K::tooLarge: f.kind = A::tooLarge; break;
        case K::webPDimensionExceeded: f.kind = A::webPDimensionExceeded; break;
        case K::animatedWebP: f.kind = A::animatedWebP; break;
        case K::processingFailed: f.kind = A::processingFailed; break;
        case K::encode: f.kind = A::encode; f.path = e.path(); break;
        case K::missingDisclosure: f.kind = A::missingDisclosure; break;
        case K::cancelled: f.kind = A::cancelled; break;
        case K::jpegEncode: f.kind = A::jpegEncode; break;
        }
    } catch (...) {
        f.kind = agent::ExportFailureKind::other;
    }
    return f;
}

agent::AgentJobReport reportOf(const ExportController::JobReport& report) {
    agent::AgentJobReport r;
    for (const auto& result : report.results) {
        agent::AgentJobReport::Result out;
        out.source = result.source;
        out.output = result.output;
        if (result.error) out.error = failureOf(result.error);
        r.results.push_back(std::move(out));
    }
    r.stopped = report.stopped;
    if (report.halt) r.halt = failureOf(report.halt);
    r.declined = report.declined;
    return r;
}

} // namespace

agent::AgentExportBackend makeExportBackend() {
    agent::AgentExportBackend backend;
    backend.submit = [](agent::AgentExportBackend::Submission s) {
        ExportController::AgentSubmission hooks;
        hooks.replaceExisting = s.agent.replaceExisting;
        hooks.onQueued = s.agent.onQueued;
        if (auto onReport = s.agent.onReport)
            hooks.onReport = [onReport](const ExportController::JobReport& report) { onReport(reportOf(report)); };
        if (auto onRejected = s.agent.onRejected)
            hooks.onRejected = [onRejected](std::exception_ptr error) {
                agent::AgentSubmissionRefusal refusal;
                refusal.message = ExportController::describe(error);
                try {
                    if (error) std::rethrow_exception(error);
                } catch (const exporting::AgentCannotPromptError& e) {
                    refusal.cannotPrompt = true;
                    refusal.message = e.reason();
                } catch (...) {
                }
                onRejected(refusal);
            };
        // A request may name an output folder that does not exist yet; the queue records the
        // destination before anything is written, so it has to be there first.
        try {
            platform::files::createDirectories(s.folder.outputFolder);
        } catch (const std::exception&) {
            // The controller reports the unusable destination per item.
        }
        std::vector<std::pair<long long, long long>> sizes;
        for (auto [w, h] : s.plannedSizes) sizes.emplace_back(w, h);
        ExportController::shared().submit(s.paths, s.options, true, s.quitWhenDone, s.folder, s.assignedOutputs, sizes,
                                          std::move(hooks), {});
    };
    backend.cancel = [](const std::set<std::string>& ids) { ExportController::shared().cancelAgentJobs(ids); };
    backend.queueJobs = [] { return ExportController::shared().durableQueue().jobs(); };
    return backend;
}

bool exportIdle() { return ExportController::shared().idle(); }

} // namespace pelorin::app
