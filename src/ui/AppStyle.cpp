#include "ui/AppStyle.h"

#include "ui/AppColors.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace pelorin::ui {

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
    if (!indicator || !option || !AppColors::isDark(option->palette)) return;
    // The edge in the text colour, dimmed, and dimmer still when the control is disabled.
    QColor edge = option->palette.color(QPalette::WindowText);
    edge.setAlphaF(option->state & State_Enabled ? 0.55f : 0.3f);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(edge, 1));
    const QRectF rect = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton) painter->drawEllipse(rect);
    else painter->drawRect(rect);
    painter->restore();
}

void installAppStyle() {
    if (qobject_cast<AppStyle*>(QApplication::style())) return;
    // A proxy made without a base style wraps the application's current one.
    QApplication::setStyle(new AppStyle());
}

} // namespace pelorin::ui
