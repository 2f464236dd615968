/*
 * Checks how a stored setting becomes the optional appearance handed to a callback. Each table row
 * sets or removes the key, runs AppearanceOverride::apply and inspects what the callback received.
 * The key string and name mapping are also tested directly.
 */
#include "app/AppearanceOverride.h"

#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

TEST(AppearanceOverrideTest, StoredValuesMapExactly) {
    struct Case {
        std::optional<nlohmann::json> stored;
        std::optional<Appearance> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"light", Appearance::light},
        {"dark", Appearance::dark},   {"Dark", std::nullopt},
        {" dark", std::nullopt},      {"dark\n", std::nullopt},
        {"", std::nullopt},           {"system", std::nullopt},
        {true, std::nullopt},         {1, std::nullopt},
    };
    testkit::TempDir dir;
    for (const auto& c : cases) {
        platform::Settings defaults(dir / "defaults.json");
        // Rows share one file path, so an absent value needs an explicit remove in case an earlier
        // row's value is still there.
        if (c.stored) defaults.set(AppearanceOverride::defaultsKey, *c.stored);
        else defaults.remove(AppearanceOverride::defaultsKey);

        int calls = 0;
        // Starts as light so that rows expecting nullopt pass only if the callback actually
        // delivers nullopt; the call count covers the light row.
        std::optional<Appearance> applied = Appearance::light;
        AppearanceOverride::apply(
            [&](std::optional<Appearance> a) {
                ++calls;
                applied = a;
            },
            defaults);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(applied, c.expected) << (c.stored ? c.stored->dump() : "absent");
    }
}

TEST(AppearanceOverrideTest, NameMappingAndKey) {
    EXPECT_STREQ(AppearanceOverride::defaultsKey, "PelorinAppearanceOverride");
    EXPECT_EQ(AppearanceOverride::appearanceName(std::string("dark")), Appearance::dark);
    EXPECT_EQ(AppearanceOverride::appearanceName(std::nullopt), std::nullopt);
}

} // namespace
} // namespace pelorin::app
