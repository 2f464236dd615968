// Export All Tabs: one queued export per open photo, each with that photo's own settings (the
// format resolved from its file where it follows the source), all named "{source}_{w}x{h}" in
// one chosen folder. Pure values; the window asks for the folder and submits.
#pragma once
#include "export/ExportJob.h"
#include "export/ExportOptions.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::window {

struct ExportAllJob {
    std::filesystem::path path;
    exporting::ExportOptions options;
    exporting::FolderBatchNaming naming;
};

namespace ExportAllTabs {

inline constexpr const char* outputTemplate = "{source}_{w}x{h}";
inline constexpr const char* panelMessage =
    "Choose (or create) one folder for the exported copies of every open photo. Each photo keeps its own settings.";

// One job per item, in order: the options as given, the folder and template, no SKU, the day
// of the export.
std::vector<ExportAllJob> jobs(const std::vector<std::pair<std::filesystem::path, exporting::ExportOptions>>& items,
                               const std::filesystem::path& destination, const std::string& templateText);

// The submission of one job to the export controller, as a folder batch of one photo.
exporting::Submission submission(const ExportAllJob& job);

} // namespace ExportAllTabs

} // namespace pelorin::window
