// Export Full Resolution… of the photo on screen, as the user meets it: the checks and questions
// before anything is written (the subject check behind a sheet with Stop, so the window never
// waits for it), the save panel, the one busy flag shared with queued exports, the progress sheet
// with Stop, and on the way back the text-check notices, the photo's flag and the success sheet
// with "Show in Files". The work between runs off the main thread (window::SinglePhotoExport).
//
// Main thread only. The window is held through a QPointer while a sheet or the panel is open and
// the photo by reference from the user's choice until the export ends, so a closed tab still
// finishes and reports.
#pragma once
#include "ui/FileDialogs.h"
#include "window/DocumentTabs.h"
#include "window/SinglePhotoExport.h"

#include <QPointer>
#include <QWidget>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QMessageBox;

namespace pelorin::window::ui::SinglePhotoExportCommand {

// What of the document window the command may touch; the window hands it over. Every member is
// called only while `widget` still exists.
struct Window {
    // The window its sheets and the save panel belong to; null once it is gone.
    QPointer<QWidget> widget;
    // The photo on screen, else none.
    std::function<DocumentTabs::Document()> activeDocument;
    // Marks the photo whose export runs behind the progress sheet (none once it has ended).
    std::function<void(DocumentTabs::Document)> setExporting;
    // Shows the photo on screen afresh (its export flag changed).
    std::function<void()> refresh;
    // An error the user reads, titled.
    std::function<void(const std::exception_ptr&, const std::string&)> present;
};

struct Services {
    // The export controller's busy flag (ExportController::shared()), taken with the export's
    // progress (a stop for quit stops it there), or only tested without one.
    std::function<bool(std::shared_ptr<exporting::ExportProgressController>)> beginExport;
    std::function<void()> endExport;
    // The export run's collaborators: its subject check (run before the save panel, off the main
    // thread), its text check and its publication.
    SinglePhotoExport::Collaborators collaborators;
    // "Show in Files".
    std::function<void(const std::filesystem::path&)> reveal;
    // Called as an export ends, its work done: the allocator's free pages that the work's threads
    // left go back to the system, as the export queue's do when it goes idle
    // (platform::process::returnFreeMemory).
    std::function<void()> returnFreeMemory;

    static Services live();
};
// The services every export uses; tests replace them.
Services& services();

// The command (menu item, Ctrl+E, the inspector's Export).
void exportDocument(const Window& window);

// Close found the tab of `photo`, whose export runs behind the progress sheet: an alert over that
// sheet on `window` says why the tab stays; one at a time (asked again, the one shown comes to
// the front).
void refuseClose(QWidget* window, const std::filesystem::path& photo);

// The save panel, built and not shown: window-modal on the window, asking what `chooser` asks
// (its title and explanation, in its folder with its name filled in), the format's one filter
// and suffix, asking before replacing. A typed name that names no format this computer writes
// gets the format's extension in the name field as the panel accepts it
// (SinglePhotoExport::savedAs), so the question asks of that name.
QFileDialog* savePanel(QWidget* window, pelorin::ui::Chooser chooser, engine::ExportFormat format);

// The success sheet, built and not shown: "Exported <name>" with its text, "Show in Files" first
// (the default) and "OK"; informational (nothing waits on its answer).
QMessageBox* successSheet(QWidget* window, const std::filesystem::path& destination, const std::string& informative);

} // namespace pelorin::window::ui::SinglePhotoExportCommand
