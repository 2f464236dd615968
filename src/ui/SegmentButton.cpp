/*
 * A checkable push button sized to its title, which paints an accent over the style's own drawing
 * while it is checked.
 */
#include "ui/SegmentButton.h"

#include <QPainter>

namespace pelorin::ui {

SegmentButton::SegmentButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setCheckable(true);
    setAutoDefault(false);
}

QSize SegmentButton::sizeHint() const {
    // The style's height; the width is the title's own, not the style's least button width.
    const int width = fontMetrics().horizontalAdvance(text()) + 2 * titlePadding;
    return {width, QPushButton::sizeHint().height()};
}

QSize SegmentButton::minimumSizeHint() const { return sizeHint(); }

void SegmentButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!isChecked()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The active group is used even in an inactive window, so the chosen segment keeps its accent
    // there.
    const QColor accent = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
    QColor fill = accent;
    fill.setAlphaF(0.22f);
    p.setPen(QPen(accent, 1.5));
    p.setBrush(fill);
    // The 1.5 inset leaves room for the pen, which reaches 0.75 beyond the outline.
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
}

} // namespace pelorin::ui
