// Which file chooser Pelorin's file dialogs are: the desktop's own, through the XDG desktop
// portal, when Pelorin runs with Qt's portal platform theme (chosen at start-up when a portal
// serves the session); Qt's own widget dialog otherwise. Main thread only.
#pragma once
#include <QString>

class QFileDialog;

namespace pelorin::ui {

// Start-up: whether the portal's chooser is in use (Qt's "xdgdesktopportal" theme loaded).
void setDesktopFileChooser(bool inUse);
bool desktopFileChooser();

// Makes the dialog the desktop's chooser or Qt's own. `explanation`, when given, is what the
// dialog is for: the desktop's chooser shows it as its title (all a portal takes); Qt's own
// dialog shows it inside, under the file list, as well as in its title bar, which window
// managers shorten.
void prepareFileDialog(QFileDialog* dialog, const QString& explanation = {});

} // namespace pelorin::ui
