// The bars of a window as they are drawn: the share of a bar drawn filled, read from its picture,
// its pictures over a few frames of its animation, and the program's style over one of Qt's with
// the style's animations on or off.
#pragma once
#include "ui/AppStyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProgressBar>
#include <QStyleFactory>

#include <cstdlib>
#include <vector>

namespace pelorin::ui::test {

// The application's style while it lives: the program's own over one of Qt's, with the style's
// animations on or off.
class StyleInUse {
public:
    StyleInUse(const QString& base, bool animations) : previous_(QApplication::style()->name()) {
        QApplication::setStyle(new AnimationsStyle(QStyleFactory::create(base), animations));
        QApplication::setEffectEnabled(Qt::UI_General, animations);
    }
    ~StyleInUse() {
        QApplication::setStyle(new pelorin::ui::AppStyle(QStyleFactory::create(previous_)));
        QApplication::setEffectEnabled(Qt::UI_General, true);
    }

private:
    struct AnimationsStyle : pelorin::ui::AppStyle {
        AnimationsStyle(QStyle* base, bool animations) : pelorin::ui::AppStyle(base), animations_(animations) {}
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* returned) const override {
            if (hint == SH_Widget_Animation_Duration && !animations_) return 0;
            return pelorin::ui::AppStyle::styleHint(hint, option, widget, returned);
        }
        bool animations_;
    };
    QString previous_;
};

// The share of the bar drawn filled, read from its picture: along its middle row, each column
// is compared with a plain bar of the same size drawn empty (0 of 1000) and drawn full (1000 of
// 1000); columns that look alike in both (the frame) do not count.
inline double drawnFill(QProgressBar* bar, const QImage& picture) {
    QProgressBar reference;
    reference.setTextVisible(bar->isTextVisible());
    reference.setPalette(bar->palette());
    reference.setFont(bar->font());
    reference.resize(bar->size());
    reference.setRange(0, 1000);
    reference.setValue(0);
    const QImage empty = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
    reference.setValue(1000);
    const QImage full = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = picture.convertToFormat(QImage::Format_RGB32);
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    const int y = drawn.height() / 2;
    int counted = 0, filled = 0;
    for (int x = 0; x < drawn.width() && x < empty.width() && x < full.width(); ++x) {
        const QRgb e = empty.pixel(x, y), f = full.pixel(x, y), d = drawn.pixel(x, y);
        if (distance(e, f) < 48) continue;
        ++counted;
        if (distance(d, f) < distance(d, e)) ++filled;
    }
    return counted ? double(filled) / counted : -1;
}

// Pictures of the bar over a few frames of its style's animation, when animations are on (a bar
// of unknown length moves), else once.
inline std::vector<QImage> picturesOf(QProgressBar* bar, bool animations) {
    std::vector<QImage> pictures{bar->grab().toImage()};
    if (!animations) return pictures;
    for (int frame = 0; frame < 4; ++frame) {
        // A frame of Qt's style animations is at least 1000 ÷ 60 ms.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 40) QApplication::processEvents(QEventLoop::AllEvents, 10);
        pictures.push_back(bar->grab().toImage());
    }
    return pictures;
}

} // namespace pelorin::ui::test
