/*
 * Draws a button as plain link-coloured text sized to its title, and leaves clicks, keys and the
 * pressed state to QAbstractButton.
 */
#include "ui/LinkButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace pelorin::ui {

LinkButton::LinkButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Two pixels spare on each side: a title 60 by 15 asks for 64 by 19.
    return QSize(metrics.horizontalAdvance(text()) + 4, metrics.height() + 4);
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor color = palette().color(QPalette::Link);
    if (isDown()) color = color.darker(130);
    // Tested after the pressed state, so the disabled colour wins.
    if (!isEnabled()) color = palette().color(QPalette::Disabled, QPalette::WindowText);
    painter.setPen(color);
    painter.setFont(font());
    // The title is plain text: drawn as it stands, never interpreted.
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

} // namespace pelorin::ui
