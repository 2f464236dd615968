// Where the application's windows stand on the screen, whatever the window manager (or none):
// every window fits the screen it opens on, and a sheet stays above the window it blocks.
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

// Keeps `dialog`, window-modal on its parent's window, above that window. A window manager keeps
// a transient window above its parent; without one, the parent raised or activated later (a
// hand-over bringing it to the front, the window shown again) would cover the sheet it cannot
// answer while it is blocked. The sheet then comes back over it and takes the keys. Once per
// dialog: later calls do nothing.
void keepAboveParent(QWidget* dialog);

// Does both for every window of the application as it is shown (fitToScreen for windows and
// dialogs, keepAboveParent for window-modal ones); once per application.
void installWindowPlacement(QApplication& application);

} // namespace pelorin::ui
