// Export All Tabs' folder question on the document window: the folder batches' destination panel
// (src/filesmenu/ui) with the command's own message, so a folder the active photo lives in, or one
// above it, is refused and the panel comes back. Main thread only.
#pragma once

namespace pelorin::window::ui {
class DocumentWindow;
}

namespace pelorin::app {

// Sets the window's folder question when none is set; calling it again changes nothing.
void wireExportAllTabs(window::ui::DocumentWindow& window);

// The shared document window with the hooks above set.
window::ui::DocumentWindow& wiredMainWindow();

} // namespace pelorin::app
