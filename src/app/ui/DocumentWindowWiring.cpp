/*
 * Fills the document window's hooks with calls to the folder batch, the welcome window and the
 * destination chooser. wiredDocumentWindow() returns the shared window and sets those hooks on its
 * first call.
 */
#include "app/ui/DocumentWindowWiring.h"

#include "app/ui/FilesWindowsWiring.h"
#include "batch/ui/FolderBatchController.h"
#include "welcome/ui/WelcomeWindow.h"
#include "window/ExportAllTabs.h"

namespace pelorin::app {

using window::ui::DocumentWindow;

DocumentWindow::Hooks documentWindowHooks() {
    DocumentWindow::Hooks hooks;
    hooks.takesFolderBatch = [](const std::vector<std::filesystem::path>& paths, QWidget* on) {
        return folderBatchHandler(paths, on);
    };
    hooks.presentOpenFolder = [](QWidget* on) { openFolder(on); };
    hooks.closeWelcomeWindow = [] { welcome::ui::WelcomeWindow::dismissForWork(); };
    hooks.chooseExportAllFolder = [](const std::filesystem::path& suggested, QWidget* on,
                                     std::function<void(std::optional<std::filesystem::path>)> done) {
        batch::ui::FolderBatchController::presentDestinationChoice(
            suggested, on, QString::fromUtf8(window::ExportAllTabs::panelMessage), std::move(done));
    };
    return hooks;
}

DocumentWindow& wiredDocumentWindow() {
    auto& window = DocumentWindow::shared();
    // The mark is kept on the window itself, so later calls leave its hooks alone, even if they
    // were replaced in between.
    if (!window.property("pelorinWired").toBool()) {
        window.setProperty("pelorinWired", true);
        window.setHooks(documentWindowHooks());
    }
    return window;
}

} // namespace pelorin::app
