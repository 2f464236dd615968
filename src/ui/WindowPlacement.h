// Where the application's windows stand on the screen, whatever the window manager (or none):
// every window fits the screen it opens on, and a sheet or an alert stays above the windows it
// blocks.
// Main thread only.
#pragma once

class QApplication;
class QWidget;

namespace pelorin::ui {

// Bounds the top-level `window`'s minimum size and its size by the available geometry of the
// screen it opens on, less the frame the window manager gives this program's windows (once one
// of them has been framed; none without a window manager), and moves its frame inside that area.
// A window whose layout fixes its size is only moved.
void fitToScreen(QWidget* window);

// For every window of the application: fitToScreen as it is shown, and every modal dialog kept
// above the windows it blocks, with or without a window manager. A window manager keeps a
// transient dialog above its parent; without one, nothing keeps a sheet above its window or an
// alert without a parent above any window, and a window raised, activated or shown later (a
// hand-over bringing it to the front) would cover the dialog it waits on, which could then not be
// answered. Whenever a window is raised, activated or shown, the sheets and alerts that block it
// come back over it in the order they were shown (a question over a sheet stays over the sheet),
// and the last of them takes the keys. Once per application.
void installWindowPlacement(QApplication& application);

} // namespace pelorin::ui
