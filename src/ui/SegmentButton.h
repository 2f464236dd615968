// One segment of a segmented control (adjoining checkable buttons, one chosen at a time).
#pragma once
#include <QPushButton>

namespace pelorin::ui {

// The style's push button, checkable and never a default button (Return stays the sheet's), as
// wide as its title plus room on both sides, so a segment never clips its title nor asks for
// more width than that. When chosen it is drawn with the accent around and under it: a style's
// pressed button can differ from its neighbours by a few grey levels, unreadable in dark mode.
// Main thread only.
class SegmentButton : public QPushButton {
public:
    // Room between the title and each side of the segment.
    static constexpr int titlePadding = 10;

    explicit SegmentButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pelorin::ui
