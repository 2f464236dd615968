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
    EXPECT_EQ(&AppColors::wordmarkTail(), all[22].color);
    EXPECT_EQ(AppColors::wordmarkTail().name(), "Pelorin.wordmarkTail");
}

TEST_F(AppColorsTest, VariantsMatchTheirDefinitions) {
    struct Case {
        const AppColor& color;
        QColor light, dark;
    };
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
    EXPECT_EQ(ViewLayer::of(&view), nullptr);
    EXPECT_EQ(layerBindingCount(&view), 0);
}

} // namespace
} // namespace pelorin::ui
