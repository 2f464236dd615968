/*
 * Checks how an offered update is turned into a notification, when it is shown and when it counts
 * as old, and then the decisions around the scheduled check. Most calls are pure functions
 * compared with literal values; the ones that remember a skipped or announced version work on a
 * settings file in a temporary folder. A manifest goes out as a payload of strings and is parsed
 * back from it, and a recorded version later steers both delivery and the removal of stale
 * notices.
 */
#include "app/updates/UpdateNotice.h"
#include "app/updates/ScheduledUpdateCheck.h"

#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

// Build and release date stay empty because the payload carries only version, download and notes;
// with them set, the round trip from manifest to payload and back would not compare equal.
UpdateManifest offered(const std::string& version) {
    return {version, std::nullopt, std::nullopt, "https://pelorin.app/download", "https://pelorin.app/notes"};
}

// The order of the members matters: settings takes its path from dir, so dir must be built first,
// and it is then destroyed last.
struct Defaults {
    testkit::TempDir dir;
    platform::Settings settings{dir / "defaults.json"};
};

TEST(UpdateNotice, TextsIdentifiersAndPayload) {
    const auto m = offered("2.0");
    EXPECT_EQ(UpdateNotice::title(m), "Pelorin 2.0 is available");
    EXPECT_EQ(UpdateNotice::body("1.0"), "You have version 1.0. Click to see what’s new.");
    EXPECT_EQ(UpdateNotice::identifier("2.0"), "com.pelorin.update.2.0");
    const auto info = UpdateNotice::userInfo(m);
    EXPECT_EQ(info, (std::map<std::string, std::string>{{"version", "2.0"},
                                                        {"download", "https://pelorin.app/download"},
                                                        {"notes", "https://pelorin.app/notes"}}));
    EXPECT_EQ(UpdateNotice::manifest(info), m);
    const auto notice = UpdateNotifier::request(m, "1.0");
    EXPECT_EQ(notice.identifier, "com.pelorin.update.2.0");
    EXPECT_EQ(notice.userInfo, info);
}

// The payload is checked again when it is read back, by the same kinds of rule as a downloaded
// manifest. A single bad or absent field gives no manifest at all, not a partial one.
TEST(UpdateNotice, PayloadsThatAreNotTrustedGiveNoManifest) {
    const std::vector<std::map<std::string, std::string>> cases{
        {{"version", "2.0"}, {"download", "https://pelorin.app/d"}, {"notes", "http://pelorin.app/n"}},
        {{"version", "2.0b"}, {"download", "https://pelorin.app/d"}, {"notes", "https://pelorin.app/n"}},
        {{"version", "2.0"}, {"download", "https://evilpelorin.app/d"}, {"notes", "https://pelorin.app/n"}},
        {{"version", "2.0"}, {"notes", "https://pelorin.app/n"}},
        {},
    };
    for (const auto& info : cases) EXPECT_EQ(UpdateNotice::manifest(info), std::nullopt);
}

TEST(UpdateNotice, ActionsTimerAndHeadlessWork) {
    EXPECT_EQ(UpdateNotice::response("default"), UpdateNotice::Response::releaseNotes);
    EXPECT_EQ(UpdateNotice::response("com.pelorin.update.download"), UpdateNotice::Response::download);
    EXPECT_EQ(UpdateNotice::response("com.pelorin.update.skip"), UpdateNotice::Response::skipThisVersion);
    // An action that asks for nothing maps to no response, which keeps it apart from "default",
    // the one that opens the release notes.
    EXPECT_EQ(UpdateNotice::response("dismiss"), std::nullopt);
    // The four values fit a quarter of the interval held between 30 and 3600: 400 gives 100, 60
    // would give 15 and is raised to 30, and 86400 would give 21600 and is cut to 3600.
    EXPECT_EQ(UpdateNotice::timerTick(60), 30);
    EXPECT_EQ(UpdateNotice::timerTick(14400), 3600);
    EXPECT_EQ(UpdateNotice::timerTick(86400), 3600);
    EXPECT_EQ(UpdateNotice::timerTick(400), 100);
    // Of the three combinations checked, only the first flag set with the second clear counts as
    // headless work.
    EXPECT_TRUE(UpdateNotice::isHeadlessWork(true, false));
    EXPECT_FALSE(UpdateNotice::isHeadlessWork(true, true));
    EXPECT_FALSE(UpdateNotice::isHeadlessWork(false, false));
}

TEST(UpdateNotice, AnnouncedAndStaleVersions) {
    Defaults d;
    // With nothing recorded yet, no version counts as announced and there is no notice to
    // withdraw.
    EXPECT_FALSE(UpdateNotice::alreadyNotified("2.0", d.settings));
    EXPECT_EQ(UpdateNotice::staleNotification("1.9", d.settings), std::nullopt);
    UpdateNotice::recordNotified("2.0", d.settings);
    // Versions are compared by value and not as text, so 2.0 and 2.0.0 are the same release while
    // 2.0.1 is a new one.
    EXPECT_TRUE(UpdateNotice::alreadyNotified("2.0.0", d.settings));
    EXPECT_FALSE(UpdateNotice::alreadyNotified("2.0.1", d.settings));
    // A notice is stale once the running version has reached the announced one: 1.9 is still below
    // 2.0, while 2.0 and 2.0.1 are not. The identifier is built from the recorded version, since
    // that is the notice to take away.
    EXPECT_EQ(UpdateNotice::staleNotification("1.9", d.settings), std::nullopt);
    EXPECT_EQ(UpdateNotice::staleNotification("2.0", d.settings), "com.pelorin.update.2.0");
    EXPECT_EQ(UpdateNotice::staleNotification("2.0.1", d.settings), "com.pelorin.update.2.0");
    // A stored text that is no version is never stale and never counts as announced.
    UpdateNotice::recordNotified("two", d.settings);
    EXPECT_EQ(UpdateNotice::staleNotification("9.0", d.settings), std::nullopt);
    EXPECT_FALSE(UpdateNotice::alreadyNotified("two", d.settings));
}

TEST(UpdateNotice, DeliveryOfAnAutomaticResult) {
    Defaults d;
    struct Case {
        std::string version;
        bool active, canAlert;
        std::optional<std::string> skipped, notified;
        UpdateNotice::Delivery expected;
    };
    using D = UpdateNotice::Delivery;
    // An alert needs both flags, active and canAlert; if either is missing the result is a
    // notification. An earlier notification of the same version suppresses a second one but not an
    // alert. A skipped version gives nothing, yet skipping 2.0 does not cover 2.0.1, and 1.0
    // offered to a running 1.0 is no update.
    const std::vector<Case> cases{
        {"2.0", true, true, {}, {}, D::alert},
        {"2.0", true, true, {}, "2.0", D::alert},
        {"2.0", false, true, {}, {}, D::notification},
        {"2.0", true, false, {}, {}, D::notification},
        {"2.0", false, true, {}, "2.0", D::none},
        {"2.0", true, true, "2.0", {}, D::none},
        {"2.0.1", false, false, "2.0", "2.0", D::notification},
        {"1.0", true, true, {}, {}, D::none},
    };
    for (const auto& c : cases) {
        // All rows use one settings file, so both keys are cleared first; otherwise a version
        // skipped or recorded by one row would change the result of the next.
        d.settings.remove(UpdateChecker::skippedVersionKey);
        d.settings.remove(UpdateNotice::notifiedVersionKey);
        if (c.skipped) UpdateChecker::skip(*c.skipped, d.settings);
        if (c.notified) UpdateNotice::recordNotified(*c.notified, d.settings);
        EXPECT_EQ(UpdateNotice::delivery(offered(c.version), "1.0", c.active, c.canAlert, d.settings), c.expected)
            << c.version << " " << c.active << c.canAlert;
    }
}

TEST(ScheduledUpdateCheck, PlanOfferAndMenuState) {
    using S = ScheduledUpdateCheck::Status;
    using P = ScheduledUpdateCheck::Plan;
    EXPECT_EQ(ScheduledUpdateCheck::plan(false, true, true, true), P::check);
    // Runs through every other combination of the four flags. The first bit is inverted, so mask
    // 15 would be (false, true, true, true), the one combination that checks, and the loop stops
    // at 14. Mask 14 shows that the first flag alone is enough to exit.
    for (int mask = 0; mask < 15; ++mask)
        EXPECT_EQ(ScheduledUpdateCheck::plan(!(mask & 1), mask & 2, mask & 4, mask & 8), P::exit) << mask;
    // The offer needs the first flag set, the status off and the last flag clear; each of the
    // following expectations changes one of these.
    EXPECT_TRUE(ScheduledUpdateCheck::shouldOffer(true, S::off, false));
    EXPECT_FALSE(ScheduledUpdateCheck::shouldOffer(false, S::off, false));
    EXPECT_FALSE(ScheduledUpdateCheck::shouldOffer(true, S::unsupported, false));
    EXPECT_FALSE(ScheduledUpdateCheck::shouldOffer(true, S::on, false));
    EXPECT_FALSE(ScheduledUpdateCheck::shouldOffer(true, S::off, true));
    // Only a status still waiting for approval gets the mixed mark; unsupported looks the same as
    // off.
    EXPECT_EQ(ScheduledUpdateCheck::menuState(S::needsApproval), ScheduledUpdateCheck::MenuState::mixed);
    EXPECT_EQ(ScheduledUpdateCheck::menuState(S::on), ScheduledUpdateCheck::MenuState::on);
    EXPECT_EQ(ScheduledUpdateCheck::menuState(S::off), ScheduledUpdateCheck::MenuState::off);
    EXPECT_EQ(ScheduledUpdateCheck::menuState(S::unsupported), ScheduledUpdateCheck::MenuState::off);
    // An argument that merely resembles an option must not start a run, so this list gives no
    // result, just like one holding only the program name.
    EXPECT_EQ(ScheduledUpdateCheck::runIfRequested({"pelorin", "--update-checks"}), std::nullopt);
    EXPECT_EQ(ScheduledUpdateCheck::runIfRequested({"pelorin"}), std::nullopt);
    // No notification service answered: nothing to switch on in Settings.
    EXPECT_EQ(ScheduledUpdateCheck::notificationsOffText(),
              "Checking while Pelorin is closed tells you with a notification, and no notification service is running "
              "on this desktop. Switch this on again in a desktop session that shows notifications.");
}

} // namespace
} // namespace pelorin::app
