/*
 * Routes the document window's Export All Tabs folder question to the folder batch's destination
 * panel, filling the hook when the shared window is fetched.
 */
#include "app/ui/ExportAllTabsWiring.h"

#include "batch/ui/FolderBatchController.h"
#include "window/ExportAllTabs.h"
#include "window/ui/DocumentWindow.h"

namespace pelorin::app {

void wireExportAllTabs(window::ui::DocumentWindow& window) {
    // A chooser already set is kept, so wiredMainWindow() can be called repeatedly without
    // replacing it.
    if (window.exportAllDestinationChooser) return;
    window.exportAllDestinationChooser = [](const std::filesystem::path& suggested, QWidget* on,
                                            std::function<void(std::optional<std::filesystem::path>)> done) {
        batch::ui::FolderBatchController::presentDestinationChoice(
            suggested, on, QString::fromUtf8(window::ExportAllTabs::panelMessage), std::move(done));
    };
}

window::ui::DocumentWindow& wiredMainWindow() {
    auto& window = window::ui::DocumentWindow::shared();
    wireExportAllTabs(window);
    return window;
}

} // namespace pelorin::app
