/*
 * Tests the application-wide setup by its effect on Qt's global state: name, desktop id and icon
 * from one call, the colour scheme from another that reads a settings file. This state belongs to
 * the whole process, so the appearance test clears its override at the end.
 */
#include "app/ui/ApplicationIdentity.h"
#include "app/ui/AppearanceSetup.h"

#include "platform/Settings.h"
#include "testkit/Testkit.h"
#include "ui/AppColors.h"

#include "ui/QtTestApp.h"

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

TEST(ApplicationIdentityTest, NamesDesktopIdAndIcon) {
    applyApplicationIdentity(ui::test::app());
    EXPECT_EQ(QCoreApplication::applicationName(), "Pelorin");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "com.pelorin.app");
    const QIcon icon = QGuiApplication::windowIcon();
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(512, 512)));
}

TEST(AppearanceSetupTest, StoredOverrideReachesTheApplicationPalette) {
    ui::test::app();
    testkit::TempDir dir;
    platform::Settings defaults(dir / "defaults.json");
    struct Case {
        std::optional<std::string> stored;
        std::optional<ui::ColorScheme> expected;
    };
    // Matching is case-sensitive, so "Dark" counts as no override. It follows "light" in the
    // table, which also shows that an unknown value clears an override already in force.
    const Case cases[] = {{"dark", ui::ColorScheme::dark},
                          {"light", ui::ColorScheme::light},
                          {"Dark", std::nullopt},
                          {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        if (c.stored) defaults.set("PelorinAppearanceOverride", *c.stored);
        else defaults.remove("PelorinAppearanceOverride");
        applyAppearanceOverride(defaults);
        EXPECT_EQ(ui::AppColors::appearanceOverride(), c.expected) << c.stored.value_or("absent");
        // Without an override there is no expected scheme to hold the palette against.
        if (c.expected) EXPECT_EQ(ui::AppColors::isDark(QApplication::palette()), *c.expected == ui::ColorScheme::dark);
    }
    ui::AppColors::setAppearanceOverride(std::nullopt);
}

} // namespace
} // namespace pelorin::app
