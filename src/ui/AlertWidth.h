// Alerts as wide as their explanation needs, up to a comfortable line length. Qt sizes a message
// box by its (short) title and wraps the explanation into a narrow column under it; every alert of
// the application is widened as it is shown, whichever window made it. Main thread only.
#pragma once
#include <QString>

class QApplication;
class QFontMetrics;
class QMessageBox;

namespace pelorin::ui {

// The width an alert's explanation gets: its longest paragraph on one line, at most about 70
// average characters.
int alertTextWidth(const QString& informative, const QFontMetrics& metrics);
// Gives the box's explanation that width (the box then lays itself out around it).
void widenAlert(QMessageBox& box);
// Widens every QMessageBox of the application as it is shown; once per application.
void installAlertWidth(QApplication& application);

} // namespace pelorin::ui
