// Helpers every sheet and small window shares: the sheet window, fitting a stack into it, sizes.
#pragma once
#include <QDialog>

class QScrollArea;

namespace pelorin::ui {

// Layout constants in device-independent pixels.
struct SheetLayout {
    SheetLayout() = delete;
    // Room kept free above and below a scrolling sheet inside its parent window.
    static constexpr double verticalMargin = 96;
    // Least width of the numeric size fields in sheets.
    static constexpr double dimensionFieldMinimumWidth = 72;
    static constexpr double minimumScrollingHeight = 240;

    // available − 96, at least 240, never more than preferred.
    static double contentHeight(double preferred, double available);
};

// A new dialog, window-modal to `parent` when given (else not modal), with a title bar only: no close,
// minimise or maximise buttons. It is `width` wide until pinned content asks for more; its height
// follows the content. Not deleted when closed; owned by `parent` when given, else by the caller.
QDialog* sheetWindow(int width, QWidget* parent = nullptr);

// Puts the stack (a widget holding a vertical layout) into the window, edge to edge. The window
// then takes the stack's size (at least its current width) and follows it when it changes.
//
// With a footer (the sheet's button row, with an error line above it where the sheet has one),
// the footer sits under the stack and never scrolls: the stack keeps its own height while the
// whole sheet fits SheetLayout::contentHeight of the room its parent window gives (the screen's
// without a parent), and scrolls inside that height when it would not.
void pin(QWidget* stack, QWidget* window, QWidget* footer = nullptr);

// For content that can be taller than the screen: the stack scrolls vertically inside a
// borderless, background-less scroll area `width` wide; the sheet is
// SheetLayout::contentHeight(preferredHeight, H) high, where H is the parent's frame height, or
// preferredHeight without a parent. The stack keeps its own height, pinned to the top. A footer
// (the sheet's buttons) sits under the scroll area, outside it, so it is always in view; the
// scroll area is then the sheet's height less the footer's.
QScrollArea* pinScrolling(QWidget* stack, QWidget* window, QWidget* parent, double preferredHeight, double width,
                          QWidget* footer = nullptr);

// Where a sheet opens on the control the user was sent to: every scroll area around `shown` scrolls
// so that it is in view with a little room around it, and `focus` (when given, shown and enabled)
// takes the keyboard focus. Call it once the sheet is shown, when its layout has placed `shown`.
void revealInSheet(QWidget* shown, QWidget* focus = nullptr);

// Where a sheet opens, or comes forward, with its fold through `group` (a heading shown, the
// buttons under it cut in half): it scrolls so that the group shows whole. A group wholly in view,
// or wholly out of it, stays where it is.
void showWholeInSheet(QWidget* group);

} // namespace pelorin::ui
