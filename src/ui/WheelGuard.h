// The mouse wheel over controls, as GNOME and KDE programs treat it in scrolling panels and as
// Pelorin treats it everywhere: a pop-up, spin box or slider takes the wheel only while it holds
// the keyboard focus the user gave it (a click, Tab or a shortcut; not the focus a window hands
// its first control as it opens); otherwise the wheel goes on to what holds it, which
// scrolls when it can and else does nothing, so rolling over a sheet or a window never changes a
// setting that passes under the pointer. Over a sheet's buttons and the room around them, outside
// its scrolling part, the wheel scrolls that part all the same. Main thread only.
#pragma once

class QApplication;
class QScrollArea;
class QWidget;

namespace pelorin::ui {

// Every pop-up, spin box and slider of the application (scroll bars aside) takes the focus by
// click and Tab but not by the wheel, and one the user did not give the focus leaves the wheel to
// what holds it; a wheel that nothing in a window took scrolls the window's scrolling part
// (SheetHelpers' pin and pinScrolling make one; `scrollsItsWindow` names another). Once per
// application, right after it is made.
void installWheelGuard(QApplication& application);

// Whether the wheel over `control` now goes past it, to what holds it.
bool wheelPassesBy(const QWidget* control);

// `scroll` is the part of its window that a wheel nothing else in the window took scrolls (the
// pointer over the window's heading, its buttons or the room around them).
void scrollsItsWindow(QScrollArea* scroll);

} // namespace pelorin::ui
