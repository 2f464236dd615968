// The document window and its strip on a real X server (xvfb-session), light and dark: the empty
// window, tabs with an unsaved dot and a hover, a 500-wide strip with its chevron and a drag
// marker. Pixels are checked against the application colours; the pictures are kept for people
// to look at (PELORIN_SCREENSHOT_DIR).
#include "WindowTestSupport.h"

#include "ui/AppColors.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace pelorin::window::ui::test {
namespace {

using pelorin::ui::AppColors;
using pelorin::ui::ColorScheme;
namespace kit = pelorin::ui::test;
namespace L = TabStripLayout;

// Feeds tabs and mouse events straight to the window and its strip, captures them, and compares
// single pixels with the application colours resolved for the scheme under test. Colours match
// when red, green and blue each differ by no more than the tolerance; alpha is ignored. Sample
// points come from the strip's own geometry, so they follow its layout, and are scaled by the
// picture's device pixel ratio before being read. Layout has to settle before geometry is read,
// and a repaint or settle has to come between an event and its capture.
bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class WindowScreenshot : public ::testing::TestWithParam<ColorScheme> {
protected:
    void SetUp() override {
        kit::useQtMainQueue();
        AppColors::setAppearanceOverride(GetParam());
    }
    // Google Test runs this even when an ASSERT has ended the test body early, so one scheme does
    // not leak into the next.
    void TearDown() override { AppColors::setAppearanceOverride(std::nullopt); }
    // Keeps the light and dark pictures from overwriting each other.
    QString suffix() const {
        return GetParam() == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    }
};

TEST_P(WindowScreenshot, EmptyWindow) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    w->resize(1068, 688);
    w->show();
    kit::waitShown(w.get());
    const QImage shot = kit::capture(w.get());
    kit::keep(shot, QStringLiteral("window-empty") + suffix());
    EXPECT_TRUE(kit::shows(w.get(), shot, {"PelorinToolbar"}));
    // The preview pane's background, beside the empty state.
    const QPoint pane = w->emptyBox()->mapTo(w.get(), QPoint(-40, 0));
    // The point is 40 to the left of the empty box's corner, in window coordinates. The picture is
    // in device pixels: at a ratio of 2, the point (100, 50) is read at (200, 100).
    EXPECT_TRUE(near(shot.pixelColor(pane * shot.devicePixelRatio()), AppColors::canvas().resolve(GetParam())))
        << shot.pixelColor(pane).name().toStdString();
}

TEST_P(WindowScreenshot, TabsWithAnUnsavedDotHoverChevronAndDragMarker) {
    testkit::TempHome home;
    Harness h;
    auto w = h.make();
    w->resize(1068, 688);
    w->show();
    kit::waitShown(w.get());
    w->session().open({"/photos/harbour_at_dawn.jpg", "/photos/unsaved_crop.jpg", "/photos/portrait.jpg"});
    // Only the third photo finishes loading; the loads of the other two stay pending, and their
    // tabs are drawn all the same.
    h.finish("portrait.jpg", 320, 240);
    // Gives the second tab a confirmed canvas, which is what its unsaved dot stands for here. The
    // field is set directly, so refresh() has to follow for the strip to pick it up.
    w->session().tabs().documents()[1]->canvasConfirmed = true;
    w->refresh();
    auto* strip = w->tabStrip();
    kit::settle();
    const auto slot0 = strip->geometry().tabSlots[0];
    // The hover is handed to the strip directly, so the result does not depend on where the X
    // server's pointer is.
    strip->handleMouseMoved({slot0.frame.midX(), slot0.frame.midY()});
    kit::settle();
    QImage shot = kit::capture(w.get());
    kit::keep(shot, QStringLiteral("window-tabs") + suffix());
    EXPECT_TRUE(kit::shows(w.get(), shot));
    const QPoint origin = strip->mapTo(w.get(), QPoint(0, 0));
    // Takes strip coordinates, shifts them by the strip's place in the window, and scales the
    // result to device pixels.
    auto pixel = [&](double x, double y) {
        return shot.pixelColor(((QPointF(x, y) + origin)).toPoint() * shot.devicePixelRatio());
    };
    const auto& geometry = strip->geometry();
    // The three fills are read 4 in from the right edge and 2 down, away from the middle of the
    // tab. The last tab opened is the active one, the first is hovered, and the second is neither.
    EXPECT_TRUE(near(pixel(geometry.tabSlots[2].frame.maxX() - 4, 2), AppColors::tabActive().resolve(GetParam())));
    EXPECT_TRUE(near(pixel(slot0.frame.maxX() - 4, 2), AppColors::tabHover().resolve(GetParam())));
    EXPECT_TRUE(near(pixel(geometry.tabSlots[1].frame.maxX() - 4, 2), AppColors::tabInactive().resolve(GetParam())));
    const auto dot = geometry.tabSlots[1].closeRect;
    // Allows 30 a channel instead of 3 for so small a mark: a channel expected at 200 passes from
    // 170 to 230.
    EXPECT_TRUE(near(pixel(dot.midX(), dot.midY()), AppColors::tabText().resolve(GetParam()), 30));

    // A 500-wide strip with ten tabs shows its chevron; a drag shows the marker.
    testkit::TempHome home2;
    TabStripView alone;
    std::vector<TabItemModel> ten;
    // The two flags fall on different tabs, the tenth and the fifth, so neither state hides the
    // other.
    for (int i = 0; i < 10; ++i)
        ten.emplace_back("ID" + std::to_string(i), QStringLiteral("photo_%1.jpg @ 100%").arg(i), i == 9, i == 4,
                         std::nullopt);
    alone.resize(500, 27);
    alone.show();
    alone.setTabs(ten);
    kit::waitShown(&alone);
    // Has to be an ASSERT, since the optional is dereferenced on the next line.
    ASSERT_TRUE(alone.geometry().chevron);
    const auto chevron = *alone.geometry().chevron;
    alone.handleMouseMoved({chevron.midX(), 4});
    // repaint() paints at once, where update() would only schedule it, so the capture shows the
    // hover.
    alone.repaint();
    const QImage hovered = kit::capture(&alone);
    EXPECT_TRUE(near(hovered.pixelColor(QPointF(chevron.x + 2, 2).toPoint() * hovered.devicePixelRatio()),
                     AppColors::tabHover().resolve(GetParam())));
    const auto first = alone.geometry().tabSlots[0].frame;
    alone.handleMouseDown({first.midX(), first.midY()});
    // The press on the first tab has to come first; this then moves the held pointer to x 300,
    // well inside the 500-wide strip.
    alone.handleMouseDragged({300, 10});
    alone.repaint();
    QImage stripShot = kit::capture(&alone);
    kit::keep(stripShot, QStringLiteral("strip-500-chevron-drag") + suffix());
    ASSERT_TRUE(alone.dropIndicatorX());
    const double marker = *alone.dropIndicatorX();
    const qreal dpr = stripShot.devicePixelRatio();
    // Reads the marker at y 13, about half of the strip's height of 27.
    EXPECT_TRUE(
        near(stripShot.pixelColor(QPointF(marker, 13).toPoint() * dpr), AppColors::accent().resolve(GetParam()), 6));
    // Ends the drag where it began, before the strip is destroyed.
    alone.handleMouseUp({first.midX(), first.midY()});
}

// Names the instances, so they are reported as /light and /dark instead of by number.
INSTANTIATE_TEST_SUITE_P(Schemes, WindowScreenshot, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto& info) { return info.param == ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::window::ui::test
