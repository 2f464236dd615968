// The window Quit shows while work is still running: what the program waits for (refreshed
// while it shows), "Keep Running" to withdraw the quit, "Stop and Quit" to cancel the work as
// a stop from outside does. The program ends by itself once the work is done; the window goes
// with it, or by itself when the quit was called off. Main thread only; one window at a time.
#pragma once
#include "app/WorkInFlight.h"

#include <functional>

class QDialog;

namespace pelorin::app {

struct QuitWaitActions {
    std::function<WorkInFlight()> work;
    std::function<void()> keepRunning;
    std::function<void()> stopAndQuit;
    // Whether the quit still waits; once it does not (a request taken meanwhile called it off),
    // the window goes.
    std::function<bool()> waiting;
};

// Shows the window (or raises the one showing) and returns it.
QDialog* showQuitWaitWindow(QuitWaitActions actions);

} // namespace pelorin::app
