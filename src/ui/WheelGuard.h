// The mouse wheel in scrolling panels, as GNOME and KDE programs treat it: a pop-up, spin box or
// slider inside anything that scrolls takes the wheel only once it has the keyboard focus;
// otherwise the wheel scrolls the panel, so rolling through a panel never changes a setting that
// passes under the pointer. Over a sheet's buttons and the room around them, outside its
// scrolling part, the wheel scrolls that part all the same. Main thread only.
#pragma once

class QApplication;
class QWidget;

namespace pelorin::ui {

// Every pop-up, spin box and slider of the application (scroll bars aside) takes the focus by
// click and Tab but not by the wheel, and one without the focus inside a scroll area leaves the
// wheel to the area; a wheel that nothing in a sheet took scrolls the sheet's scrolling part
// (SheetHelpers' pin and pinScrolling). Once per application, right after it is made.
void installWheelGuard(QApplication& application);

// Whether the wheel over `control` now goes to the scroll area around it instead.
bool wheelPassesBy(const QWidget* control);

} // namespace pelorin::ui
