/*
 * Turns open photos and their options into one export job each, in input order, then wraps a job
 * as a folder batch that holds a single path.
 */
#include "window/ExportAllTabs.h"

namespace pelorin::window::ExportAllTabs {

std::vector<ExportAllJob> jobs(const std::vector<std::pair<std::filesystem::path, exporting::ExportOptions>>& items,
                               const std::filesystem::path& destination, const std::string& templateText) {
    std::vector<ExportAllJob> out;
    out.reserve(items.size());
    for (const auto& [path, options] : items)
        out.push_back({path, options, {destination, templateText, "", std::nullopt}});
    return out;
}

exporting::Submission submission(const ExportAllJob& job) {
    exporting::Submission s;
    // One path per submission lets each photo carry its own options.
    s.paths = {job.path};
    s.options = job.options;
    s.folderBatch = job.naming;
    return s;
}

} // namespace pelorin::window::ExportAllTabs
