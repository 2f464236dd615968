// The sheet that shows a folder preflight before anything is exported: how many files will be
// exported, every exclusion grouped by cause, the name collisions, the canvas notice, and the
// buttons to save the exclusions list, cancel, or queue.
#pragma once
#include "batch/PreflightReport.h"
#include "subject/CanvasRecords.h"

#include <functional>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace pelorin::batch::ui {

// Main thread only. Controls carry object names for tests ("headline", "body", "notice",
// "saveExclusions", "cancel", "queue").
struct FolderPreflightSheet {
    FolderPreflightSheet() = delete;

    // Window-modal on `window`; `done` runs once, after the sheet is gone: true to queue, false
    // for Cancel (Escape and the parent closing count as Cancel). Returns the sheet, already open.
    static QDialog* present(const batch::PreflightReport& report, const std::optional<subject::Canvas>& canvas,
                            QWidget* window, std::function<void(bool)> done);

    // The scrolling text: a destination that takes no files first, then exclusions grouped by
    // cause in a fixed order, then the collisions; "Every file passed preflight." when there is
    // none of these. A destination that takes no files leaves nothing to export or queue.
    static std::string body(const batch::PreflightReport& report);
    // "3 of 5 files will be exported".
    static std::string headline(const batch::PreflightReport& report);
    // "Queue 3 Files", "Queue 1 File", "Nothing to Queue".
    static std::string queueTitle(const batch::PreflightReport& report);
};

} // namespace pelorin::batch::ui
