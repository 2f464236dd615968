// Lining bordered controls up with the visible edge of a reference control: the bezel
// compensations and the row that applies one.
//
// Main thread only (it measures widgets).
#pragma once
#include <QMargins>

class QWidget;

namespace pelorin::preview::ui::InspectorLayout {

// Left (resp. right) inset of the control minus that of the reference; the insets are the
// distances between a control's frame and its visible bezel.
int leadingBezelCompensation(const QMargins& control, const QMargins& reference);
int trailingBezelCompensation(const QMargins& control, const QMargins& reference);

// The distance between a control's frame and its visible bezel, as the style lays it out.
QMargins alignmentInsets(const QWidget* control);

// A row holding only `view`, shifted by the leading bezel compensation of `view` against
// `reference` (which may be negative); the caller places the row where the view would have gone.
QWidget* alignedRow(QWidget* view, const QWidget* reference);

} // namespace pelorin::preview::ui::InspectorLayout
