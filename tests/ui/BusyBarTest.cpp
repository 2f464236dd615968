// The bar of work of unknown length, as each of Qt's styles draws it under the program's own, light
// and dark, with animations on and off: never drawn full (a QProgressBar of no range is drawn full
// and striped, which reads as done before anything is); with animations on a short segment slides
// along it, with them off or with reduce motion it stands empty.
#include "ui/BusyBar.h"

#include "ui/AppColors.h"
#include "ui/ProgressPictures.h"
#include "ui/WindowTestKit.h"

#include <QStyleFactory>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

namespace test = pelorin::ui::test;

TEST(BusyBar, IsNeverDrawnFullInAnyStyleOrScheme) {
    test::app();
    const QStringList styles = QStyleFactory::keys();
    ASSERT_TRUE(styles.contains(QStringLiteral("Fusion"), Qt::CaseInsensitive)) << styles.join(' ').toStdString();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        AppColors::setAppearanceOverride(scheme);
        for (const QString& style : styles) {
            for (const bool animations : {true, false}) {
                for (const bool reduceMotion : {false, true}) {
                    SCOPED_TRACE(style.toStdString() + (scheme == ColorScheme::dark ? ", dark" : ", light") +
                                 (animations ? ", animated" : ", still") + (reduceMotion ? ", reduce motion" : ""));
                    test::StyleInUse using_(style, animations);
                    BusyBar bar(nullptr, [reduceMotion] { return reduceMotion; });
                    bar.resize(260, 20);
                    bar.show();
                    test::settle();
                    const bool moves = animations && !reduceMotion;
                    EXPECT_EQ(bar.segmentAt() >= 0, moves);
                    double most = 0, least = 1;
                    for (const QImage& picture : test::picturesOf(&bar, true)) {
                        const double fill = test::drawnFill(&bar, picture);
                        ASSERT_GE(fill, 0) << "the bar's picture has no fill to read";
                        most = std::max(most, fill);
                        least = std::min(least, fill);
                    }
                    EXPECT_LE(most, 0.35) << "drawn fuller than its sliding segment";
                    if (!moves) EXPECT_LE(most, 0.05) << "stands empty";
                    if (style == QStringLiteral("Fusion") && moves) EXPECT_GT(most, least) << "the segment slides";
                    if (scheme == ColorScheme::light && !animations && style == QStringLiteral("Fusion"))
                        test::keep(bar.grab().toImage(), QStringLiteral("busy-bar-still"));
                    if (moves && style == QStringLiteral("Fusion"))
                        test::keep(bar.grab().toImage(),
                                   QStringLiteral("busy-bar-") + (scheme == ColorScheme::dark ? "dark" : "light"));
                }
            }
        }
    }
    AppColors::setAppearanceOverride(std::nullopt);
}

} // namespace
} // namespace pelorin::ui
