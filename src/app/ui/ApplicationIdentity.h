// The running application's identity for the desktop: names, .desktop id, version and icon.
#pragma once
#include <QIcon>

class QGuiApplication;

namespace pelorin::app {

// The mark at the usual icon sizes, each drawn with the design for its own size.
QIcon applicationIcon();

// Sets the application and organisation names (no display name: X11 would append it to every
// window title), the .desktop file id "com.pelorin.app" (so the window manager and notifications
// match the launcher), the version and the window icon.
// Call once, right after the QApplication is made (main thread).
void applyApplicationIdentity(QGuiApplication& application);

} // namespace pelorin::app
