// What the X server shows of another program's windows that stand for one of ours: the desktop's
// chooser (the portal's back end) makes its window a transient of the window Pelorin names, and
// that window on screen is the chooser come up, whoever holds the keyboard.
// Main thread only.
#pragma once
#include <QtGui/qwindowdefs.h>

#include <optional>
#include <vector>

namespace pelorin::ui {

// The X windows of other programs that are on screen (mapped and viewable) and transient for
// `owner`, an X window of this program; nothing when the display is not X11 (there the desktop
// tells by the keyboard). Windows of this program are never counted.
std::optional<std::vector<WId>> foreignTransientsOnScreen(WId owner);

// Asks an X window to close, as a window manager's close box does (WM_DELETE_WINDOW). For a chooser
// of the desktop's whose request was withdrawn before the chooser came up: it is not left on screen
// as if it were still asked. A window that does not take that request is left alone: unmapped
// behind its program's back, it would still be shown as far as that program knows.
void askToClose(WId window);

} // namespace pelorin::ui
