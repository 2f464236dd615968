// The row of push buttons at the foot of a sheet or small window (Cancel … Save).
#pragma once
#include <vector>

class QPushButton;
class QWidget;

namespace pelorin::ui {

// How a button row sits in its sheet.
struct ButtonRowLayout {
    // The row's fixed width in device-independent pixels (the sheet's content width), so the
    // trailing buttons end at the content's right edge; 0 leaves the width to the enclosing layout.
    int width = 0;
    // A side action kept apart at the row's left edge ("Set up options…"), or none.
    QPushButton* leading = nullptr;
};

// A row holding `trailing` at its right edge, in order, 8 pixels apart. The last of them becomes
// the default button (Return presses it); every other button, `leading` too, no longer takes
// Return when it has the focus (on any desktop's theme), so Return always means the default action.
// Thread-safety: main thread only.
QWidget* buttonRow(const std::vector<QPushButton*>& trailing, const ButtonRowLayout& layout = {});

// A button that never takes Return, even with the focus (GNOME's theme lets Return press whichever
// button has it): Return goes to its window, which presses the default button when it has one.
// For a button Return must not press, as a progress sheet's Stop.
void passReturnToWindow(QPushButton* button);

} // namespace pelorin::ui
