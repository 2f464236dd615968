#include "ui/SegmentButton.h"

#include "QtTestApp.h"
#include "ui/AppColors.h"

#include <QHBoxLayout>
#include <QImage>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

// The mean colour of a widget as drawn.
QColor meanColour(QWidget& widget) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    long long r = 0, g = 0, b = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    const long long n = std::max<long long>(1, (long long)image.width() * image.height());
    return QColor(int(r / n), int(g / n), int(b / n));
}

int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The chosen segment reads as chosen in light and dark: it differs from its neighbour by far more
// than a few grey levels, and it carries the accent.
TEST(SegmentButtonTest, TheChosenSegmentStandsOutInBothSchemes) {
    test::app();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget row;
        row.setPalette(AppColors::palette(scheme));
        auto* layout = new QHBoxLayout(&row);
        layout->setSpacing(0);
        auto* chosen = new SegmentButton(QStringLiteral("Crop"));
        auto* other = new SegmentButton(QStringLiteral("Crop"));
        layout->addWidget(chosen);
        layout->addWidget(other);
        chosen->setChecked(true);
        row.show();
        test::settle();
        const QColor on = meanColour(*chosen), off = meanColour(*other);
        EXPECT_GE(distance(on, off), 40) << int(scheme) << " " << on.name().toStdString() << " vs "
                                         << off.name().toStdString();
        const QColor accent = row.palette().color(QPalette::Highlight);
        EXPECT_LT(distance(on, accent), distance(off, accent)) << int(scheme);
    }
}

// A segment is as wide as its title and room on both sides: a long title is never clipped, and
// a short one does not take the style's least button width (the inspector's three must fit).
TEST(SegmentButtonTest, ItsWidthIsItsTitlesWithRoom) {
    test::app();
    for (const QString& title :
         {QStringLiteral("Enhance (AI)"), QStringLiteral("2×"), QStringLiteral("Suggested framing (AI)")}) {
        SegmentButton segment(title);
        const int advance = segment.fontMetrics().horizontalAdvance(title);
        EXPECT_EQ(segment.sizeHint().width(), advance + 2 * SegmentButton::titlePadding) << title.toStdString();
        EXPECT_EQ(segment.minimumSizeHint(), segment.sizeHint());
        EXPECT_TRUE(segment.isCheckable());
        EXPECT_FALSE(segment.autoDefault());
    }
}

} // namespace
} // namespace pelorin::ui
