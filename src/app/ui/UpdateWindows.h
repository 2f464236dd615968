// The update controller's windowed side: its alerts as message boxes (with the one-time
// checkbox), links through the desktop's opener, and what counts as a good moment (Pelorin in
// front, no modal window, no sheet). Its alerts come from outside any window's flow (a check, a
// notification's action): they take no parent (ui/DialogLifetime.h). Main thread only.
#pragma once
#include "app/updates/UpdateController.h"

#include <memory>

class QWidget;

namespace pelorin::app {

// Runs one alert modally over `parent` (application-modal; centred on the screen without one).
// The alert is its own: a parent that closes while it is up takes it away unanswered (-1).
UpdateController::AlertAnswer runUpdateAlert(const UpdateController::Alert& alert, QWidget* parent = nullptr);

// The small window that says a manual check is under way ("Checking for updates…" over a busy
// bar), a window of its own, and taken away again; one at a time.
void showCheckingWindow(bool shown);

UpdateController::Windows updateWindows();

// Each time Pelorin becomes active the controller looks at its pending alert.
void observeActivation(std::weak_ptr<UpdateController> controller);

} // namespace pelorin::app
