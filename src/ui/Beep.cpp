/*
 * Plays the beep through one replaceable function, which rings the application's bell by default.
 */
#include "ui/Beep.h"

#include <QApplication>

namespace pelorin::ui {

// Returned by reference, so assigning to the result replaces the beep for every later call.
std::function<void()>& beepFunction() {
    static std::function<void()> function = [] { QApplication::beep(); };
    return function;
}

void beep() {
    // An empty function makes the beep silent; calling it unchecked would throw
    // std::bad_function_call.
    if (auto& f = beepFunction()) f();
}

} // namespace pelorin::ui
