// The document window as the application wires it: the hooks into the other windows (the folder
// batch taking dropped or opened folders, Open Folder…'s panel, the welcome window it closes as
// it shows, and Export All Tabs' folder question, the folder batches' destination panel with the
// command's own message, so a folder the active photo lives in, or one above it, is refused and
// the panel comes back). Main thread only.
#pragma once
#include "window/ui/DocumentWindow.h"

namespace pelorin::app {

// Every hook the application gives the document window.
window::ui::DocumentWindow::Hooks documentWindowHooks();

// The shared document window, given documentWindowHooks() when first fetched here.
window::ui::DocumentWindow& wiredDocumentWindow();

} // namespace pelorin::app
