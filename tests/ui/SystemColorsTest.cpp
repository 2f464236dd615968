/*
 * Checks the table of system colours from three sides: its order and names, the light and dark
 * value of each entry, and which of the two is current. A colour can be resolved for a given
 * scheme, for a widget through its palette, or for the application through the appearance
 * override. The override is shared by the whole process, so the test that sets it also clears it.
 */
#include "ui/SystemColors.h"

#include "QtTestApp.h"

#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

TEST(SystemColorsTest, NamedTableInOrder) {
    test::app();
    const auto& all = SystemColors::all();
    const QStringList names = {"red",  "orange", "yellow", "green", "mint",  "teal", "cyan",
                               "blue", "indigo", "purple", "pink",  "brown", "gray"};
    ASSERT_EQ(all.size(), std::size_t(names.size()));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].name, names[int(i)]);
        EXPECT_EQ(all[i].color->name(), "System." + names[int(i)]);
    }
    // Addresses are compared, not values: the named accessors and the table must refer to the same
    // objects, not to equal copies.
    EXPECT_EQ(&SystemColors::red(), all.front().color);
    EXPECT_EQ(&SystemColors::orange(), all[1].color);
    EXPECT_EQ(&SystemColors::gray(), all.back().color);
}

TEST(SystemColorsTest, EachPairResolvesLightAndDark) {
    test::app();
    struct Case {
        const AppColor& color;
        QColor light, dark;
    };
    const Case cases[] = {
        {SystemColors::red(), QColor(255, 59, 48), QColor(255, 69, 58)},
        {SystemColors::orange(), QColor(255, 149, 0), QColor(255, 159, 10)},
        {SystemColors::green(), QColor(40, 205, 65), QColor(50, 215, 75)},
        {SystemColors::blue(), QColor(0, 122, 255), QColor(10, 132, 255)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.color.resolve(ColorScheme::light), c.light) << c.color.name().toStdString();
        EXPECT_EQ(c.color.resolve(ColorScheme::dark), c.dark) << c.color.name().toStdString();
    }

    // The widgets are never shown; their palettes alone tell resolve which variant to pick.
    QWidget light, dark;
    light.setPalette(AppColors::palette(ColorScheme::light));
    dark.setPalette(AppColors::palette(ColorScheme::dark));
    QSet<QRgb> seen;
    for (const auto& entry : SystemColors::all()) {
        const AppColor& color = *entry.color;
        // Every pair is a real pair: the dark variant differs and each resolves by appearance.
        EXPECT_NE(color.light(), color.dark()) << entry.name.toStdString();
        EXPECT_EQ(color.resolve(&light), color.light()) << entry.name.toStdString();
        EXPECT_EQ(color.resolve(&dark), color.dark()) << entry.name.toStdString();
        // Opaque, so the light colour looks the same on whatever lies behind it.
        EXPECT_EQ(color.light().alpha(), 255);
        seen.insert(color.light().rgb());
    }
    EXPECT_EQ(seen.size(), int(SystemColors::all().size())); // no two names share a colour
}

TEST(SystemColorsTest, CurrentFollowsTheAppearanceOverride) {
    test::app();
    AppColors::setAppearanceOverride(ColorScheme::dark);
    EXPECT_EQ(SystemColors::red().current(), QColor(255, 69, 58));
    AppColors::setAppearanceOverride(ColorScheme::light);
    EXPECT_EQ(SystemColors::red().current(), QColor(255, 59, 48));
    // An empty override hands the choice back; without this, tests run later in the same process
    // would still be held to light.
    AppColors::setAppearanceOverride(std::nullopt);
    test::settle();
}

} // namespace
} // namespace pelorin::ui
