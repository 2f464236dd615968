// The system beep every window plays when a command has nothing to act on. Replaceable (tests
// count it instead of sounding it). Main thread only.
#pragma once
#include <functional>

namespace pelorin::ui {

void beep();
// The function beep() calls; by default the desktop's bell.
std::function<void()>& beepFunction();

} // namespace pelorin::ui
