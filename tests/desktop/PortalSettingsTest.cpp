// The settings-portal reader against a fake portal on the test session's bus (tests/testkit/
// test-session, on which nothing else can be started), without any bus, and behind its cache.
#include "desktop/PortalSettings.h"

#include "platform/Clock.h"
#include "testkit/FakeBusService.h"
#include "testkit/FakePortal.h"
#include "testkit/Testkit.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace pelorin::desktop {
namespace {

using testkit::FakePortal;

// Binding these references doesn't read the keys, so the order in which static objects are
// initialised doesn't matter here.
const FakePortal::Key& animations = FakePortal::animations;
const FakePortal::Key& scheme = FakePortal::colorScheme;

TEST(PortalSettingsTest, ReadsTheFakePortal) {
    if (!testkit::haveSessionBus()) GTEST_SKIP() << "needs a session bus (tests/testkit/test-session gives one)";
    struct Case {
        const char* name;
        // The map holds plain pointers: copying a row copies no GVariant, and each row's values go
        // to a single portal.
        std::map<FakePortal::Key, GVariant*> values;
        // How deeply the reply nests its value in variants. Rows use both depths, and either must
        // unwrap to the same plain value.
        FakePortal::Mode mode;
        bool reduceMotion;
        ColorSchemePreference scheme;
    };
    // The switch is inverted on its way out: animations FALSE gives reduceMotion true. For the
    // scheme, 1 reads as dark and 2 as light, while 0, the unlisted 7 and a missing key all give
    // none. The string "false" has the wrong type for a switch, so it counts as no value and
    // motion stays on.
    const Case cases[] = {
        {"animations off, dark",
         {{animations, g_variant_new_boolean(FALSE)}, {scheme, g_variant_new_uint32(1)}},
         FakePortal::Mode::doubleWrapped,
         true,
         ColorSchemePreference::dark},
        {"animations on, light",
         {{animations, g_variant_new_boolean(TRUE)}, {scheme, g_variant_new_uint32(2)}},
         FakePortal::Mode::singleWrapped,
         false,
         ColorSchemePreference::light},
        {"no preference",
         {{scheme, g_variant_new_uint32(0)}},
         FakePortal::Mode::doubleWrapped,
         false,
         ColorSchemePreference::none},
        {"unknown scheme and a string for a switch",
         {{animations, g_variant_new_string("false")}, {scheme, g_variant_new_uint32(7)}},
         FakePortal::Mode::doubleWrapped,
         false,
         ColorSchemePreference::none},
        {"absent keys", {}, FakePortal::Mode::doubleWrapped, false, ColorSchemePreference::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal portal(c.values, c.mode);
        ASSERT_TRUE(portal.ok());
        // It answers at once; the time-out (half a second for the program) only ends a hang here.
        PortalSettings settings(PortalSettings::sessionBus(std::chrono::minutes(5)));
        EXPECT_EQ(settings.reduceMotion(), c.reduceMotion);
        EXPECT_EQ(settings.colorScheme(), c.scheme);
    }
}

TEST(PortalSettingsTest, APortalThatDoesNotAnswerCountsAsAbsent) {
    if (!testkit::haveSessionBus()) GTEST_SKIP() << "needs a session bus";
    // The portal holds animations FALSE, which would read as reduceMotion true if it were
    // delivered. The false expected below therefore shows that the default was used.
    FakePortal portal({{animations, g_variant_new_boolean(FALSE)}}, FakePortal::Mode::silent);
    ASSERT_TRUE(portal.ok());
    PortalSettings settings(PortalSettings::sessionBus(std::chrono::milliseconds(50)));
    EXPECT_FALSE(settings.reduceMotion());
    EXPECT_EQ(settings.colorScheme(), ColorSchemePreference::none);
}

TEST(PortalSettingsTest, NoPortalOnTheBusAndNoBusAtAll) {
    // Without a session bus just this half is left out, since the rest of the test needs none.
    if (testkit::haveSessionBus()) {
        // The name has no owner and is not started for us.
        PortalSettings settings(PortalSettings::sessionBus(std::chrono::minutes(5)));
        EXPECT_FALSE(settings.reduceMotion());
        EXPECT_EQ(settings.colorScheme(), ColorSchemePreference::none);
    }
    // Both variables have to change, because GLib falls back to a socket named "bus" in the
    // run-time folder when no address is set. The folder is declared first so that it outlives the
    // variable pointing at it.
    testkit::TempDir runtime;
    testkit::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testkit::ScopedEnv emptyRuntime("XDG_RUNTIME_DIR", runtime.path().string());
    PortalSettings settings;
    EXPECT_FALSE(settings.reduceMotion());
    EXPECT_EQ(settings.colorScheme(), ColorSchemePreference::none);
}

TEST(PortalSettingsTest, CacheReadsAtMostOncePerTwoSeconds) {
    int reads = 0;
    bool animationsOn = true;
    PortalSettings::Backend backend;
    // The counter and the switch are captured by reference, so the test can change the setting
    // behind the cache's back and count the reads that follow.
    backend.read = [&](const std::string& ns, const std::string&) -> std::optional<PortalValue> {
        ++reads;
        if (ns == "org.gnome.desktop.interface") return PortalValue(animationsOn);
        return PortalValue(std::uint64_t(1));
    };
    // Time moves here by advance() alone, so a slow machine can't expire the cache during the loop
    // below.
    auto clock = std::make_shared<platform::ManualClock>();
    SettingsCache cache(PortalSettings(backend), clock);
    EXPECT_FALSE(cache.reduceMotion());
    EXPECT_EQ(cache.colorScheme(), ColorSchemePreference::dark);
    EXPECT_EQ(reads, 2); // one refresh reads both
    // The source now says animations are off, yet the cache must go on giving its stored answer
    // while its time stands still.
    animationsOn = false;
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(cache.reduceMotion());
    EXPECT_EQ(reads, 2);
    // An age of exactly two seconds already counts as expired: the next question reads both
    // settings again, taking the count from 2 to 4.
    clock->advance(platform::Seconds(2));
    EXPECT_TRUE(cache.reduceMotion());
    EXPECT_EQ(reads, 4);

    // A backend without a reader reads as the defaults.
    PortalSettings empty(PortalSettings::Backend{});
    // These are the same answers as in the absent-keys row above: no value means motion is allowed
    // and no scheme is preferred.
    EXPECT_FALSE(empty.reduceMotion());
    EXPECT_EQ(empty.colorScheme(), ColorSchemePreference::none);
}

} // namespace
} // namespace pelorin::desktop
