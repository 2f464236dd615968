// Screenshots of the About panel and the mark, light and dark, checked for size and for the
// brand colours at known points. Under xvfb-session with QT_QPA_PLATFORM=xcb the pictures come from
// the X server; offscreen they come from the widgets' own rendering. With PELORIN_SCREENSHOT_DIR
// set, the pictures are kept there for people to look at.
#include "app/ui/AboutPanel.h"
#include "ui/AppColors.h"
#include "ui/Brand.h"
#include "ui/MarkView.h"
#include "ui/PillView.h"
#include "ui/StyledText.h"
#include "ui/ViewLayer.h"

#include "QtTestApp.h"
#include "WindowTestKit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 6) {
    // The largest difference of the three channels decides, and alpha is ignored. At tolerance 6,
    // a red of 16 against 10 passes and 17 fails.
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

// Waits until the window is on screen and painted.
void waitShown(QWidget* window) { ASSERT_TRUE(test::waitShown(window)); }

using test::capture;
using test::keep;

// Counts pixels inside `area` within a small distance of `colour`.
int countNear(const QImage& image, const QRect& area, const QColor& colour) {
    // The area is in the picture's own pixels. QRect's bottom() and right() are the last row and
    // column inside it, hence <= in both loops. The wide tolerance of 24 also takes in pixels
    // slightly blended at the edges of letters.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), colour, 24)) ++count;
    return count;
}

// Runs each test body once per colour scheme. The parameter sets both the appearance the views are
// drawn in and the colours they are compared with.
class ScreenshotTest : public ::testing::TestWithParam<ColorScheme> {
protected:
    void SetUp() override {
        test::app();
        // The override comes before the test builds its views, and settle() lets pending events
        // run, so nothing is pictured halfway through a change of appearance.
        AppColors::setAppearanceOverride(GetParam());
        test::settle();
    }
    void TearDown() override {
        // The override is set through a static call and would outlast this test, so it is cleared
        // for whichever test runs next.
        AppColors::setAppearanceOverride(std::nullopt);
        test::settle();
    }
    // Part of each kept picture's name, such as "mark-16-dark", so that the two schemes do not
    // overwrite each other's pictures.
    QString schemeName() const { return GetParam() == ColorScheme::dark ? "dark" : "light"; }
    QColor windowColour() const { return AppColors::palette(GetParam()).color(QPalette::Window); }
};

TEST_P(ScreenshotTest, AboutPanel) {
    app::AboutPanel::Environment env = app::AboutPanel::Environment::standard();
    // Keeps the test from opening a browser, whatever gets activated in the panel.
    env.openUrl = [](const QUrl&) {};
    QDialog* window = app::AboutPanel::show(env);
    waitShown(window);
    const QImage shot = capture(window);
    keep(shot, "about-" + schemeName());

    // Widget positions are in logical units but the picture is in device pixels, so sizes and
    // sample points are multiplied by this ratio.
    const qreal dpr = window->devicePixelRatioF();
    ASSERT_EQ(shot.size(), window->size() * dpr);
    EXPECT_TRUE(test::shows(window, shot, {"mark", "wordmark"}));
    EXPECT_EQ(window->width(), 420);

    // The 72-point mark uses the large design: k = 72 / 1024.
    const QPoint mark = window->findChild<QWidget*>("mark")->mapTo(window, QPoint(0, 0));
    // Takes a point of the 1024-unit design and finds its pixel in the picture. At a ratio of 1,
    // (640, 600) lands 45 right of and 42 below the mark's top left corner, as 600 × 72 / 1024 =
    // 42.19 is cut to 42.
    const auto at = [&](double dx, double dy) {
        return shot.pixelColor(static_cast<int>((mark.x() + dx * 72 / 1024) * dpr),
                               static_cast<int>((mark.y() + dy * 72 / 1024) * dpr));
    };
    EXPECT_TRUE(near(at(259, 250), Brand::tangerine(), 10));
    EXPECT_TRUE(near(at(640, 600), Brand::marigold(), 10));
    EXPECT_TRUE(near(at(150, 512), Brand::ink(), 10));
    // This point is in the top right corner of the mark's square, outside the drawn shape, so the
    // window's colour has to show there.
    EXPECT_TRUE(near(at(1000, 60), windowColour()));
    EXPECT_TRUE(near(shot.pixelColor(4, static_cast<int>(shot.height() / 2)), windowColour()));

    // The wordmark shows both of its inks for this appearance.
    auto* wordmark = window->findChild<QWidget*>("wordmark");
    // Scaled to device pixels, because countNear indexes the picture directly.
    const QRect area(wordmark->mapTo(window, QPoint(0, 0)) * dpr, wordmark->size() * dpr);
    const bool dark = GetParam() == ColorScheme::dark;
    // Letters cover few pixels fully, so the check asks for a small number of matching pixels
    // instead of sampling fixed points. Dark expects cream and tangerine, light expects ink and
    // rust.
    EXPECT_GT(countNear(shot, area, dark ? Brand::cream() : Brand::ink()), 10);
    EXPECT_GT(countNear(shot, area, dark ? Brand::tangerine() : Brand::rust()), 5);
    window->close();
}

TEST_P(ScreenshotTest, MarkSizes) {
    // The sizes lie on both sides of the change of design tested at 40 below: 16 and 32 use the
    // small one, 128 and 1024 the large one.
    for (int size : {16, 32, 128, 1024}) {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Mark %1").arg(size));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new MarkView(size);
        view->setFixedSize(size, size);
        layout->addWidget(view);
        window.setFixedSize(size, size);
        // At the origin even the 1024 window fits on the 1920 × 1200 screen that test::app() sets
        // up for offscreen runs.
        window.move(0, 0);
        window.show();
        waitShown(&window);
        const QImage shot = capture(&window);
        keep(shot, QStringLiteral("mark-%1-").arg(size) + schemeName());
        const qreal dpr = window.devicePixelRatioF();
        ASSERT_EQ(shot.size(), QSize(size, size) * dpr) << size;

        const auto at = [&](double x, double y) {
            return shot.pixelColor(static_cast<int>(x * dpr), static_cast<int>(y * dpr));
        };
        if (size < 40) {
            // The small design is measured on a grid of 16. At size 32, k is 2, so the cell at (3,
            // 7) is sampled at (6, 14).
            const double k = size / 16.0;
            EXPECT_TRUE(near(at(3 * k, 7 * k), Brand::hex("#F99626"), 10)) << size;                  // bottom-left cell
            EXPECT_TRUE(near(at(2 * k, 7 * k), Brand::ink(), 10)) << size;                           // body
            if (size >= 32) EXPECT_TRUE(near(at(10 * k, 5 * k), Brand::hex("#FC7E29"), 10)) << size; // top-right
        } else {
            // The same design points as in the About panel, scaled to this size: at 128, k is
            // 0.125 and (259, 250) is read at (32, 31).
            const double k = size / 1024.0;
            EXPECT_TRUE(near(at(259 * k, 250 * k), Brand::tangerine(), 10)) << size;
            EXPECT_TRUE(near(at(640 * k, 600 * k), Brand::marigold(), 10)) << size;
            EXPECT_TRUE(near(at(150 * k, 512 * k), Brand::ink(), 10)) << size;
            EXPECT_TRUE(near(at(800 * k, 800 * k), Brand::ink(), 10)) << size;
        }
        // Outside the mark the window shows through.
        EXPECT_TRUE(near(at(size - 1, 0), windowColour())) << size;
    }
}

// The compare divider's knob on its own.
class KnobView : public QWidget {
public:
    // The fixed size keeps the sample points used in BrandViews, (8, 8) and (20, 20), at equal
    // distances either side of the centre at 14.
    KnobView() { setFixedSize(28, 28); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Brand::drawHandle(painter, QRectF(rect()));
    }
};

TEST_P(ScreenshotTest, BrandViews) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Brand views"));
    // Gives the window a known colour behind the views, which the blended card colour below is
    // worked out from.
    bindLayerColours(&window, &AppColors::canvas(), nullptr);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* wordmark = new StyledLabel();
    wordmark->setObjectName("wordmark");
    wordmark->setStyledText(Brand::wordmark(28));
    layout->addWidget(wordmark);
    auto* row = new QHBoxLayout();
    auto* before = new PillView();
    before->setAttributedText({TextRun{QStringLiteral("Before · 1200 × 800"), std::nullopt, std::nullopt}});
    auto* after = new PillView();
    after->setShowsMark(true);
    StyledText caption = Brand::wordmark(11);
    // This run leaves font and colour unset, so the pill's own defaults fill them in next to the
    // wordmark's runs.
    caption.push_back(TextRun{QStringLiteral(" · Enhance (AI) 4×"), std::nullopt, std::nullopt});
    after->setAttributedText(caption);
    auto* knob = new KnobView();
    row->addWidget(before);
    row->addWidget(after);
    row->addWidget(knob);
    // Takes up the spare width, so the pills are not stretched to fill the row.
    row->addStretch();
    layout->addLayout(row);
    window.resize(420, 120);
    window.show();
    waitShown(&window);
    const QImage shot = capture(&window);
    keep(shot, "brand-views-" + schemeName());
    const qreal dpr = window.devicePixelRatioF();
    ASSERT_EQ(shot.size(), window.size() * dpr);
    EXPECT_TRUE(test::shows(&window, shot, {"wordmark"}));

    // Unlike the samplers in the other tests, this one takes logical coordinates relative to the
    // given widget and maps them to the window before scaling.
    const auto at = [&](QWidget* w, double x, double y) {
        const QPoint origin = w->mapTo(&window, QPoint(0, 0));
        return shot.pixelColor(static_cast<int>((origin.x() + x) * dpr), static_cast<int>((origin.y() + y) * dpr));
    };
    const QColor canvas = AppColors::canvas().resolve(GetParam());
    EXPECT_TRUE(near(at(&window, 2, 2), canvas));
    // The pill card over the canvas (0.94 opaque).
    QColor card = AppColors::pillCard().resolve(GetParam());
    // The card lets some canvas through, so the expected pixel is card × a + canvas × (1 − a) for
    // each channel. With a at 0.94, a card channel of 1.0 over a canvas of 0.5 gives 0.97.
    const double a = card.alphaF();
    const QColor blended = QColor::fromRgbF(card.redF() * a + canvas.redF() * (1 - a),
                                            card.greenF() * a + canvas.greenF() * (1 - a),
                                            card.blueF() * a + canvas.blueF() * (1 - a));
    // Five from the right edge is within the 9 wide margin beside the label and clear of the 1
    // wide border, so only the card is sampled.
    EXPECT_TRUE(near(at(before, before->width() - 5, 11), blended));
    // The two points lie diagonally opposite across the knob's centre, one for each colour. The
    // tolerance is wider here than for the mark.
    EXPECT_TRUE(near(at(knob, 8, 8), Brand::tangerine(), 30));
    EXPECT_TRUE(near(at(knob, 20, 20), Brand::marigold(), 30));
    const bool dark = GetParam() == ColorScheme::dark;
    const QRect area(wordmark->mapTo(&window, QPoint(0, 0)) * dpr, wordmark->size() * dpr);
    EXPECT_GT(countNear(shot, area, dark ? Brand::cream() : Brand::ink()), 10);
    EXPECT_GT(countNear(shot, area, dark ? Brand::tangerine() : Brand::rust()), 5);
}

// The function names the instances, giving ScreenshotTest.AboutPanel/dark instead of a bare index.
// GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, ScreenshotTest, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto& info) { return info.param == ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::ui
