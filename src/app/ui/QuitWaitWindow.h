// The window Quit shows while work is still running: what the program waits for (refreshed
// while it shows), "Keep Running" to withdraw the quit, "Stop and Quit" to cancel the work as
// a stop from outside does. The program ends by itself once the work is done; the window goes
// with it. Main thread only; one window at a time.
#pragma once
#include "app/WorkInFlight.h"

#include <functional>

class QDialog;

namespace pelorin::app {

struct QuitWaitActions {
    std::function<WorkInFlight()> work;
    std::function<void()> keepRunning;
    std::function<void()> stopAndQuit;
};

// Shows the window (or raises the one showing) and returns it.
QDialog* showQuitWaitWindow(QuitWaitActions actions);

} // namespace pelorin::app
