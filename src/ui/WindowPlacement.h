// Where the application's windows stand on the screen, whatever the window manager (or none):
// every window fits the screen it opens on, never opens where another of the application's
// windows stands, and a sheet or an alert stays above the windows it blocks.
// Main thread only.
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QApplication;
class QWidget;

namespace pelorin::ui {

// How far a window that would open where another stands moves down and to the right.
inline constexpr int windowStep = 28;

// Where a window whose frame is `size` opens when it would open at `wanted` (its frame's top
// left) while other windows stand at `taken` (theirs): at `wanted` when no window stands less
// than a step from it, else at the first spot a step further down and to the right that none
// does. A spot that would take the window past the bottom or the right of `area` starts again at
// the area's top, a step further right each time round; when every spot is taken, `wanted`.
QPoint freeSpot(QPoint wanted, QSize size, const QRect& area, const std::vector<QPoint>& taken);

// Bounds the top-level `window`'s minimum size and its size by the available geometry of the
// screen it opens on, less the frame the window manager gives this program's windows (once one
// of them has been framed; none without a window manager), and moves its frame inside that area.
// A window whose layout fixes its size is only moved.
void fitToScreen(QWidget* window);

// For every window of the application: fitToScreen as it is shown, then the freeSpot from where
// it would open among the application's other windows on screen (without a window manager, two
// windows centred on the screen or on one parent, or one put where a closed one stood, would hide
// each other exactly); and every modal dialog kept above the windows it blocks, with or without a
// window manager. A window manager keeps a transient dialog above its parent; without one,
// nothing keeps a sheet above its window or an alert without a parent above any window, and a
// window raised, activated or shown later (a hand-over bringing it to the front) would cover the
// dialog it waits on, which could then not be answered. Whenever a window is raised, activated or
// shown, the sheets and alerts that block it come back over it in the order they were shown (a
// question over a sheet stays over the sheet), and the last of them takes the keys. And a window
// that only informs (marked informational: a run's summary, a receipt), shown, raised or activated,
// never stands over a question still waiting for its answer (isQuestion: an error window, a
// prompt): the questions come back over it, the keys staying where they are. Once per application.
void installWindowPlacement(QApplication& application);

} // namespace pelorin::ui
