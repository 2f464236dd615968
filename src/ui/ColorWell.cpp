#include "ui/ColorWell.h"

#include <QColorDialog>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace pelorin::ui {

ColorWell::ColorWell(QWidget* parent) : ColorWell(QColor(Qt::white), parent) {}

ColorWell::ColorWell(const QColor& color, QWidget* parent) : QAbstractButton(parent), color_(color) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &ColorWell::openDialog);
}

void ColorWell::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

QSize ColorWell::sizeHint() const { return QSize(44, 24); }

void ColorWell::openDialog() {
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    auto* dialog = new QColorDialog(color_.isValid() ? color_ : QColor(Qt::white), window());
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& picked) {
        // Picks are opaque colours of the dialog's sRGB; the well keeps what was chosen.
        color_ = picked;
        update();
        emit colorPicked(picked);
    });
    dialog_ = dialog;
    dialog->open();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette& pal = palette();

    // Bezel, then the colour inset by three pixels; a colour with transparency shows over a
    // checkerboard so that it reads as such.
    painter.setPen(pal.color(QPalette::Mid));
    painter.setBrush(isDown() ? pal.color(QPalette::Midlight) : pal.color(QPalette::Button));
    painter.drawRoundedRect(outer, 4, 4);

    const QRectF swatch = outer.adjusted(3, 3, -3, -3);
    QPainterPath clip;
    clip.addRoundedRect(swatch, 2, 2);
    painter.save();
    painter.setClipPath(clip);
    if (!color_.isValid()) {
        // No colour: the bezel's own face, crossed from corner to corner in the secondary text's
        // colour (the bezel's edge colour all but vanishes on the dark face).
        painter.setPen(QPen(pal.color(QPalette::PlaceholderText), 1.5));
        painter.drawLine(swatch.bottomLeft(), swatch.topRight());
    } else if (color_.alpha() < 255) {
        painter.fillRect(swatch, Qt::white);
        const int cell = 4;
        for (int y = 0; y * cell < swatch.height(); ++y)
            for (int x = 0; x * cell < swatch.width(); ++x)
                if ((x + y) % 2 == 0)
                    painter.fillRect(QRectF(swatch.left() + x * cell, swatch.top() + y * cell, cell, cell),
                                     QColor(204, 204, 204));
    }
    if (color_.isValid()) {
        QColor shown = color_;
        if (!isEnabled()) shown.setAlphaF(shown.alphaF() * 0.4);
        painter.fillRect(swatch, shown);
    }
    painter.restore();
    painter.setPen(pal.color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(swatch, 2, 2);

    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

} // namespace pelorin::ui
