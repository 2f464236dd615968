// The in-app folder batch: "Open Folder…" or a folder dropped on the main window leads through
// three questions (subfolders, a separate destination, a naming template), walks and preflights
// the folder, shows the preflight sheet and, when the user queues, submits one export job.
#pragma once
#include "engine/ExportFormat.h"
#include "engine/decoders/SourceProbe.h"
#include "export/ExportJob.h"
#include "export/ExportOptions.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace pelorin::batch::ui {

// Every question is a window-modal sheet on `window` whose answer starts the next step; nothing is
// stored, so each flow asks afresh. The recursion and destination questions are building blocks
// of their own (the Recipes window, "Export All Tabs…"). Main thread only.
struct FolderBatchController {
    FolderBatchController() = delete;

    static constexpr const char* defaultTemplate = "{source}_{w}x{h}";

    // What the flow takes from the rest of the application. The real one: the saved export
    // options (the main window installs its active photo's or idle options), the shared export
    // controller, the source probe and the encoders' writability.
    struct Environment {
        std::function<exporting::ExportOptions()> options;
        std::function<void(exporting::Submission)> submit;
        std::function<engine::SourceProbe(const std::filesystem::path&)> probe;
        std::function<bool(engine::ExportFormat)> canWrite;
        // Why the destination takes no files, or nothing (FolderBatchWalker::destinationWriteRefusal).
        std::function<std::optional<std::string>(const std::filesystem::path&)> writeRefusal;
        static Environment real();
    };
    static Environment& environment();

    // A folder panel on the window; a chosen folder starts the flow.
    static void presentOpenFolder(QWidget* window);
    // Offered dropped or opened files before they open as photos: false when no folder is among
    // them (the caller opens them); true when the batch took them (one folder: the flow starts;
    // a folder with anything else: an alert, and nothing opens).
    static bool handle(const std::vector<std::filesystem::path>& paths, QWidget* window);

    // true: include subfolders; false: direct contents only; nothing: cancelled.
    static void presentRecursionChoice(QWidget* window, std::function<void(std::optional<bool>)> done);
    // An accepted destination folder, or nothing when cancelled. A folder the batch would read
    // (the input, or one above it) is refused with an alert and the panel comes back. `message`
    // replaces the panel's own when given. The folder may be a new one, not made yet: the job
    // that saves there makes it, so a flow cancelled later leaves nothing behind.
    static void presentDestinationChoice(const std::filesystem::path& inputFolder, QWidget* window,
                                         const std::optional<QString>& message,
                                         std::function<void(std::optional<std::filesystem::path>)> done);
};

} // namespace pelorin::batch::ui
