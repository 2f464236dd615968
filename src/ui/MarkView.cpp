/*
 * Shows the brand mark in a fixed-size widget, scaling the drawing to the whole-pixel rectangle.
 */
#include "ui/MarkView.h"

#include <QPainter>

#include <cmath>

namespace pelorin::ui {

MarkView::MarkView(qreal markSize, Brand::MarkGlyph glyph, QWidget* parent)
    : QWidget(parent), markSize_(markSize), glyph_(glyph) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize MarkView::sizeHint() const {
    // Rounded up so a fractional mark is not cut: 16.5 asks for 17, and painting then scales by
    // 17/16.5.
    const int side = static_cast<int>(std::ceil(markSize_));
    return QSize(side, side);
}

void MarkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.scale(width() / markSize_, height() / markSize_);
    Brand::drawMark(painter, markSize_, glyph_);
}

} // namespace pelorin::ui
