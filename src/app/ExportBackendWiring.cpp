/*
 * Fills a backend with callbacks that forward to the shared export controller. Each one looks the
 * controller up when it is called, so building the backend does not touch it, and no reference to
 * it is stored.
 */
#include "app/ExportBackendWiring.h"

#include "export/ExportController.h"

namespace pelorin::app {

using exporting::ExportController;

agent::AgentExportBackend makeExportBackend() {
    agent::AgentExportBackend backend;
    backend.submit = [](exporting::Submission s) { ExportController::shared().submit(std::move(s)); };
    backend.cancel = [](const std::set<std::string>& ids) { ExportController::shared().cancelAgentJobs(ids); };
    backend.queueJobs = [] { return ExportController::shared().durableQueue().jobs(); };
    backend.release = [](const std::set<std::string>& ids, const std::string& reason) {
        ExportController::shared().releaseAgentJobs(ids, reason);
    };
    return backend;
}

bool exportIdle() { return ExportController::shared().idle(); }

} // namespace pelorin::app
