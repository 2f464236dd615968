/*
 * Measures and draws short texts made of runs, each with an optional font and colour. Gaps are
 * filled in when a text is measured or painted, unless withDefaults has filled them beforehand.
 * StyledLabel takes its size from the same font metrics that paintEvent uses to place the runs, so
 * the two must be changed together.
 */
#include "ui/StyledText.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace pelorin::ui {

QString plainText(const StyledText& text) {
    QString out;
    for (const auto& run : text) out += run.text;
    return out;
}

StyledText withDefaults(StyledText text, const QFont& font, const AppColor& color) {
    for (auto& run : text) {
        if (!run.font) run.font = font;
        if (!run.color) run.color = color;
    }
    return text;
}

qreal drawnWidth(const StyledText& text, const QFont& fallback) {
    qreal width = 0;
    for (const auto& run : text) width += QFontMetricsF(run.font.value_or(fallback)).horizontalAdvance(run.text);
    return width;
}

QFont systemFont(qreal designPoints, QFont::Weight weight) {
    QFont font = QApplication::font();
    // The application font's size stands for 13 design points: with a 10-point font, 26 gives 10 *
    // 26 / 13 = 20. pointSizeF is -1 for a font sized in pixels, and 10 then serves as the base.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(base * designPoints / 13.0);
    font.setWeight(weight);
    return font;
}

StyledLabel::StyledLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StyledLabel::setStyledText(StyledText text) {
    text_ = std::move(text);
    updateGeometry();
    update();
}

void StyledLabel::setDefaultColor(const AppColor& color) {
    defaultColor_ = color;
    // Colour has no effect on the size hint, so a repaint is enough.
    update();
}

QSize StyledLabel::sizeHint() const {
    qreal ascent = 0, descent = 0;
    for (const auto& run : text_) {
        QFontMetricsF metrics(run.font.value_or(font()));
        ascent = std::max(ascent, metrics.ascent());
        descent = std::max(descent, metrics.descent());
    }
    // An empty text keeps the height of one line in the widget's font, at width 0.
    if (text_.empty()) {
        QFontMetricsF metrics(font());
        ascent = metrics.ascent();
        descent = metrics.descent();
    }
    return QSize(static_cast<int>(std::ceil(drawnWidth(text_, font()))), static_cast<int>(std::ceil(ascent + descent)));
}

QSize StyledLabel::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void StyledLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipRect(rect());
    // The largest ascent and descent give one baseline for all runs: at height 20, with 12 and 4,
    // it is (20 - 16) / 2 + 12 = 14.
    qreal ascent = 0, descent = 0;
    for (const auto& run : text_) {
        QFontMetricsF metrics(run.font.value_or(font()));
        ascent = std::max(ascent, metrics.ascent());
        descent = std::max(descent, metrics.descent());
    }
    // Vertically centred on the line box.
    const qreal baseline = (height() - (ascent + descent)) / 2 + ascent;
    qreal x = 0;
    for (const auto& run : text_) {
        const QFont f = run.font.value_or(font());
        QColor color = run.color
                           ? run.color->resolve(this)
                           : (defaultColor_ ? defaultColor_->resolve(this) : palette().color(QPalette::WindowText));
        painter.setFont(f);
        painter.setPen(color);
        painter.drawText(QPointF(x, baseline), run.text);
        // The same advance that drawnWidth adds up, so the last run ends within the width sizeHint
        // asks for.
        x += QFontMetricsF(f).horizontalAdvance(run.text);
    }
}

QString literalTitle(const QString& text) {
    // replace works in place, hence the copy. Text already doubled is doubled again, so call this
    // once per title.
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace pelorin::ui
