/*
 * Checks the named colours and everything that depends on the light or dark appearance: the
 * palettes, the choice of scheme, the layer colours bound to widgets, and how check boxes, radio
 * buttons and sliders are drawn. An override wins over the reported system scheme, and both are
 * application-wide state that outlives a test. The fixture therefore clears the override after
 * each test. The later tests render widgets into images and measure pixels, because a palette
 * alone does not show what the style paints.
 */
#include "ui/AppColors.h"

#include "ui/Brand.h"
#include "ui/ViewLayer.h"

#include "QtTestApp.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

class AppColorsTest : public ::testing::Test {
protected:
    void SetUp() override { test::app(); }
    // Runs even when an ASSERT ends a test early, so a pinned appearance does not carry over into
    // the next one.
    void TearDown() override {
        AppColors::setAppearanceOverride(std::nullopt);
        test::settle();
    }
};

TEST_F(AppColorsTest, ThirtyNamedColoursInPaletteOrder) {
    const auto& all = AppColors::all();
    ASSERT_EQ(all.size(), 30u);
    EXPECT_EQ(all.front().name, "panel");
    EXPECT_EQ(all.back().name, "tabTextInactive");
    for (const auto& entry : all) EXPECT_EQ(entry.color->name(), "Pelorin." + entry.name);
    // Compares addresses, not values: the accessor and the list must hand out the same object.
    // Index 22 also pins the list's order.
    EXPECT_EQ(&AppColors::wordmarkTail(), all[22].color);
    EXPECT_EQ(AppColors::wordmarkTail().name(), "Pelorin.wordmarkTail");
}

TEST_F(AppColorsTest, VariantsMatchTheirDefinitions) {
    struct Case {
        const AppColor& color;
        QColor light, dark;
    };
    // QColor compares 16-bit channels, so expected values must be written in the same form as the
    // definitions: 0.925 is stored as 60620 of 65535, while its nearest 8-bit value, 236, is
    // stored as 236 × 257 = 60652 and would not be equal.
    const auto grey = [](double w, double a = 1) { return QColor::fromRgbF(w, w, w, a); };
    const Case cases[] = {
        {AppColors::panel(), grey(0.925), grey(0.19)},
        {AppColors::pillCard(), QColor::fromRgbF(1, 1, 1, 0.94), grey(0.16, 0.94)},
        {AppColors::hairline(), QColor::fromRgbF(0, 0, 0, 0.10), QColor::fromRgbF(1, 1, 1, 0.12)},
        {AppColors::stripBorder(), QColor(217, 220, 227), QColor(58, 61, 69)},
        {AppColors::wordmarkInk(), Brand::ink(), Brand::cream()},
        {AppColors::wordmarkTail(), Brand::rust(), Brand::tangerine()},
        {AppColors::accent(), QColor(31, 91, 230), QColor(94, 140, 245)},
        {AppColors::placeholderText(), grey(1.0 / 3.0), grey(0.70)},
        {AppColors::tabTextInactive(), grey(0.34), grey(0.70)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.color.resolve(ColorScheme::light), c.light) << c.color.name().toStdString();
        EXPECT_EQ(c.color.resolve(ColorScheme::dark), c.dark) << c.color.name().toStdString();
    }
}

TEST_F(AppColorsTest, ResolvesUnderTheWidgetsAppearance) {
    QWidget light, dark;
    light.setPalette(AppColors::palette(ColorScheme::light));
    dark.setPalette(AppColors::palette(ColorScheme::dark));
    EXPECT_EQ(AppColors::panel().resolve(&light), AppColors::panel().light());
    EXPECT_EQ(AppColors::panel().resolve(&dark), AppColors::panel().dark());
    EXPECT_FALSE(AppColors::isDark(AppColors::palette(ColorScheme::light)));
    EXPECT_TRUE(AppColors::isDark(AppColors::palette(ColorScheme::dark)));
}

TEST_F(AppColorsTest, DisabledTextIsDimmerThanEnabledInBothAppearances) {
    for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QPalette p = AppColors::palette(scheme);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            // Distances from the window's lightness are compared, so one check serves dark text on
            // light and light text on dark. With a window at 236, enabled text at 0 and disabled
            // text at 128, it would compare 108 with 236.
            const QColor on = p.color(QPalette::Active, role), off = p.color(QPalette::Disabled, role);
            const QColor window = p.color(QPalette::Window);
            // Nearer the window colour than the enabled text is.
            EXPECT_LT(std::abs(off.lightness() - window.lightness()), std::abs(on.lightness() - window.lightness()))
                << int(scheme) << " " << int(role);
        }
    }
}

TEST_F(AppColorsTest, OverridePinsTheAppearanceAndClearingReturnsToTheSystem) {
    const QPalette system = QApplication::palette();
    AppColors::setAppearanceOverride(ColorScheme::dark);
    EXPECT_EQ(AppColors::currentScheme(), ColorScheme::dark);
    EXPECT_TRUE(AppColors::isDark(QApplication::palette()));
    QWidget view;
    EXPECT_TRUE(AppColors::isDark(&view));
    AppColors::setAppearanceOverride(ColorScheme::light);
    // Unlike the dark switch above, this one meets a widget that already exists, so pending events
    // are handled before its palette is read.
    test::settle();
    EXPECT_EQ(AppColors::currentScheme(), ColorScheme::light);
    EXPECT_FALSE(AppColors::isDark(&view));
    AppColors::setAppearanceOverride(std::nullopt);
    EXPECT_EQ(AppColors::appearanceOverride(), std::nullopt);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), system.color(QPalette::Window));
}

TEST_F(AppColorsTest, ReportedSystemSchemeIsFollowedUnlessOverridden) {
    AppColors::setSystemScheme(ColorScheme::dark);
    EXPECT_EQ(AppColors::currentScheme(), ColorScheme::dark);
    EXPECT_TRUE(AppColors::isDark(QApplication::palette()));
    AppColors::setAppearanceOverride(ColorScheme::light);
    EXPECT_EQ(AppColors::currentScheme(), ColorScheme::light);
    EXPECT_FALSE(AppColors::isDark(QApplication::palette()));
    AppColors::setAppearanceOverride(std::nullopt);
    EXPECT_TRUE(AppColors::isDark(QApplication::palette()));
    // The fixture resets only the override, so the reported scheme has to be cleared here or later
    // tests would start out dark.
    AppColors::setSystemScheme(std::nullopt);
    EXPECT_FALSE(AppColors::isDark(QApplication::palette()));
}

TEST_F(AppColorsTest, BindingTwiceKeepsOneBindingAndTheSecondColoursWin) {
    QWidget view;
    bindLayerColours(&view, &AppColors::panel(), &AppColors::border());
    bindLayerColours(&view, &AppColors::canvas(), &AppColors::hairline());
    EXPECT_EQ(layerBindingCount(&view), 1);
    ViewLayer* layer = ViewLayer::of(&view);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->backgroundColor(), AppColors::canvas().resolve(&view));
    EXPECT_EQ(layer->borderColor(), AppColors::hairline().resolve(&view));
}

TEST_F(AppColorsTest, NullBorderLeavesABorderSetByOtherCodeUntouched) {
    QWidget view;
    // The layer exists with its own border before the binding is made; a null border colour means
    // the binding leaves that part alone.
    ViewLayer::ensure(&view)->setBorderColor(QColor(1, 2, 3));
    bindLayerColours(&view, &AppColors::panel(), nullptr);
    EXPECT_EQ(ViewLayer::of(&view)->borderColor(), QColor(1, 2, 3));
    EXPECT_EQ(ViewLayer::of(&view)->backgroundColor(), AppColors::panel().resolve(&view));
}

TEST_F(AppColorsTest, BoundLayersFollowAppearanceChangesWithoutViewCode) {
    AppColors::setAppearanceOverride(ColorScheme::light);
    QWidget parent;
    auto* child = new QWidget(&parent);
    bindLayerColours(child, &AppColors::stripBackground(), &AppColors::stripBorder());
    EXPECT_EQ(ViewLayer::of(child)->backgroundColor(), AppColors::stripBackground().light());

    AppColors::setAppearanceOverride(ColorScheme::dark);
    // Bound layers are read only after pending events have run; the test itself never calls
    // refreshLayerColours().
    test::settle();
    EXPECT_EQ(ViewLayer::of(child)->backgroundColor(), AppColors::stripBackground().dark());
    EXPECT_EQ(ViewLayer::of(child)->borderColor(), AppColors::stripBorder().dark());

    AppColors::setAppearanceOverride(ColorScheme::light);
    test::settle();
    EXPECT_EQ(ViewLayer::of(child)->backgroundColor(), AppColors::stripBackground().light());
}

TEST_F(AppColorsTest, RefreshWithoutBindingChangesNothing) {
    QWidget view;
    refreshLayerColours(&view);
    // A refresh must not create a layer as a side effect, so the widget still has none.
    EXPECT_EQ(ViewLayer::of(&view), nullptr);
    EXPECT_EQ(layerBindingCount(&view), 0);
}

} // namespace
} // namespace pelorin::ui

#include "ui/AppStyle.h"

#include <QCheckBox>
#include <QImage>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOption>

namespace pelorin::ui {
namespace {

// The largest lightness step between the window and the pixels along the edge of an unchecked
// indicator: how well the box reads against its window.
int indicatorEdgeContrast(QAbstractButton& button, ColorScheme scheme) {
    button.setPalette(AppColors::palette(scheme));
    // The button is never shown, so no layout sizes it; the indicator's place is worked out from
    // this size.
    button.resize(button.sizeHint());
    const QImage image = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QStyleOptionButton option;
    // Takes over the button's rectangle, state and palette, so the style reports the indicator
    // where it belongs for this very button.
    option.initFrom(&button);
    const bool radio = qobject_cast<QRadioButton*>(&button) != nullptr;
    const QRect box = button.style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                           : QStyle::SE_CheckBoxIndicator,
                                                     &option, &button);
    const int window = AppColors::palette(scheme).color(QPalette::Window).lightness();
    const qreal dpr = button.devicePixelRatioF();
    int best = 0;
    // Two rows at the top and two at the bottom catch an outline that is inset or softened by a
    // pixel, and the centre row crosses the left and right sides. QRect's right() and bottom() are
    // inclusive, hence the <=.
    for (int x = box.left(); x <= box.right(); ++x)
        for (int y : {box.top(), box.top() + 1, box.center().y(), box.bottom() - 1, box.bottom()}) {
            // The rectangle is in logical units but the grabbed image is in device pixels: at a
            // ratio of 2, x = 5 is read at column 10.
            const QColor c = image.pixelColor(int(x * dpr), int(y * dpr));
            // The strongest step wins, so a single clearly contrasting pixel decides the result;
            // an average would be diluted by the box's interior.
            best = std::max(best, std::abs(c.lightness() - window));
        }
    return best;
}

// Unchecked check boxes and radio buttons read against the window in both appearances (the
// base style's dark box was one shade off the window).
TEST_F(AppColorsTest, UncheckedIndicatorsReadInBothAppearances) {
    // The contrast measured below depends on the style that paints, so the test stops if the
    // application runs under another one.
    ASSERT_TRUE(qobject_cast<AppStyle*>(QApplication::style()));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QCheckBox check(QStringLiteral("Keep XMP metadata"));
        QRadioButton radio(QStringLiteral("Exact"));
        EXPECT_GE(indicatorEdgeContrast(check, scheme), 50) << int(scheme) << " check box";
        EXPECT_GE(indicatorEdgeContrast(radio, scheme), 50) << int(scheme) << " radio button";
    }
}

// A disabled slider's filled track is not the accent: it must not read as enabled.
TEST_F(AppColorsTest, ADisabledSliderLooksDisabled) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QPalette palette = AppColors::palette(scheme);
        const QColor accent = palette.color(QPalette::Active, QPalette::Highlight);
        const QColor disabled = palette.color(QPalette::Disabled, QPalette::Highlight);
        EXPECT_LT(disabled.hsvSaturationF(), 0.2) << int(scheme) << " " << disabled.name().toStdString();
        EXPECT_NE(disabled, accent);
        // As drawn: the groove left of the handle carries the accent only when enabled.
        QSlider slider(Qt::Horizontal);
        slider.setPalette(palette);
        slider.setRange(0, 100);
        // At 80 of 100 the handle sits well right of the middle, so the left half scanned below
        // holds only filled groove.
        slider.setValue(80);
        slider.resize(200, slider.sizeHint().height());
        // Grabs the slider afresh on each call, so the same count serves the enabled and the
        // disabled state. The 0.4 limit lies between the two: disabled fill must stay under 0.2,
        // while AppColors::accent() has a saturation of 199/230, about 0.87, in light and 151/245,
        // about 0.62, in dark.
        const auto saturatedPixels = [&] {
            const QImage image = slider.grab().toImage().convertToFormat(QImage::Format_RGB32);
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width() / 2; ++x)
                    if (image.pixelColor(x, y).hsvSaturationF() > 0.4) ++n;
            return n;
        };
        EXPECT_GT(saturatedPixels(), 20) << int(scheme);
        slider.setEnabled(false);
        EXPECT_EQ(saturatedPixels(), 0) << int(scheme);
    }
}

} // namespace
} // namespace pelorin::ui
