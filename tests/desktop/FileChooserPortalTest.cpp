// The desktop's file chooser through the portal: whether it serves, asked when a chooser opens
// and kept only once the portal answered (a refusal for a while), against a record of function
// objects and against stand-ins on the session bus of dbus-run-session (ctest runs this suite
// through it); and a chooser opened there, answered, cancelled and closed.
#include "desktop/FileChooserPortal.h"

#include "desktop/PortalSettings.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "testkit/FakeBusService.h"
#include "testkit/FakeFileChooser.h"
#include "testkit/Testkit.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace pelorin::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Why the portal's name is not the test's to give: no bus, or one that starts the machine's own
// portal (the tests' own session bus starts none).
std::optional<std::string> portalNotOurs() {
    if (!testkit::haveSessionBus()) return "needs a session bus (ctest runs this under dbus-run-session)";
    if (testkit::machinePortalOnBus()) return "the session bus starts the machine's portal: run on the tests' own bus";
    return std::nullopt;
}

// Runs main-queue work until `done`, at most a minute.
bool drainUntil(const std::function<bool()>& done) {
    platform::markMainThread();
    const auto until = std::chrono::steady_clock::now() + 1min;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        if (platform::drainMain() == 0) std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What one ask() answered, once it did.
struct Answered {
    std::optional<bool> serves;
    std::function<void(bool)> hear() {
        return [this](bool s) { serves = s; };
    }
    bool await() {
        return drainUntil([this] { return serves.has_value(); });
    }
};

TEST(FileChooserAvailability, AskedAsAChooserOpensAndKeptOnlyOnceThePortalAnswered) {
    bool reachable = false;
    std::atomic<int> asked{0};
    std::promise<std::optional<std::uint32_t>> reply;
    std::shared_future<std::optional<std::uint32_t>> replied = reply.get_future().share();
    FileChooserAvailability::Backend backend{.reachable = [&] { return reachable; },
                                             .version = [&]() -> std::optional<std::uint32_t> {
                                                 ++asked;
                                                 return replied.get();
                                             }};
    auto clock = std::make_shared<platform::ManualClock>();
    FileChooserAvailability availability(backend, clock, 60);

    // No portal in the session: said at once, without a question, and not kept.
    EXPECT_EQ(availability.known(), false);
    Answered none;
    availability.ask(none.hear());
    ASSERT_TRUE(none.await());
    EXPECT_EQ(none.serves, false);
    EXPECT_EQ(asked, 0);

    // The portal comes to the bus (or the bus can start it): it must be asked. Two choosers
    // opening while it starts share one question.
    reachable = true;
    EXPECT_EQ(availability.known(), std::nullopt);
    Answered first, second;
    availability.ask(first.hear());
    availability.ask(second.hear());
    reply.set_value(std::nullopt); // it did not answer in time
    ASSERT_TRUE(first.await());
    ASSERT_TRUE(second.await());
    EXPECT_EQ(first.serves, false);
    EXPECT_EQ(second.serves, false);
    EXPECT_EQ(asked, 1);

    // The refusal is kept for a while, then the portal is asked again; its answer is kept for good.
    clock->advance(platform::Seconds(59));
    EXPECT_EQ(availability.known(), false);
    clock->advance(platform::Seconds(2));
    EXPECT_EQ(availability.known(), std::nullopt);
    backend.version = [] { return std::optional<std::uint32_t>(3); };
    FileChooserAvailability later(backend, clock, 60);
    Answered answered;
    later.ask(answered.hear());
    ASSERT_TRUE(answered.await());
    EXPECT_EQ(answered.serves, true);
    reachable = false;
    clock->advance(platform::Seconds(3600));
    EXPECT_EQ(later.known(), true);
}

const char* chooserIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Issue: asked once at launch, with half a second to answer, a portal that came later (the bus
// started it for the question and it took seconds, or it started after the launch) was never
// asked again: the process kept Qt's own chooser for its life. Asked as a chooser opens, the portal
// that claims its name after the launch serves.
TEST(FileChooserAvailability, APortalThatComesAfterTheLaunchServes) {
    if (const auto why = portalNotOurs()) GTEST_SKIP() << *why;
    FileChooserAvailability availability(FileChooserAvailability::sessionBus(5min), platform::Clock::system());
    // At launch: no portal on the bus.
    EXPECT_EQ(availability.known(), false);
    Answered atLaunch;
    availability.ask(atLaunch.hear());
    ASSERT_TRUE(atLaunch.await());
    EXPECT_EQ(atLaunch.serves, false);

    // The portal claims its name later; a chooser opening now asks it and gets its chooser.
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    EXPECT_EQ(availability.known(), std::nullopt);
    Answered atChooser;
    availability.ask(atChooser.hear());
    ASSERT_TRUE(atChooser.await());
    EXPECT_EQ(atChooser.serves, true);
    EXPECT_EQ(availability.known(), true);
}

// File choosers go to the portal only where it offers one: a portal on the bus whose back end
// failed to start has the Settings interface and no FileChooser.
TEST(FileChooserAvailability, OnlyAPortalWithAChooserServes) {
    if (const auto why = portalNotOurs()) GTEST_SKIP() << *why;
    auto clock = std::make_shared<platform::ManualClock>();
    FileChooserAvailability availability(FileChooserAvailability::sessionBus(5min), clock, 60);
    {
        testkit::FakeBusService settingsOnly(
            {.busName = PortalSettings::busName,
             .objectPath = PortalSettings::objectPath,
             .introspection = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
</interface></node>)",
             .onCall = [](const std::string&, GVariant*, GDBusMethodInvocation* invocation) {
                 g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no");
             }});
        ASSERT_TRUE(settingsOnly.ok());
        Answered answered;
        availability.ask(answered.hear());
        ASSERT_TRUE(answered.await());
        EXPECT_EQ(answered.serves, false);
    }
    // Kept for a while, then asked again: now one with a chooser serves.
    testkit::FakeBusService chooser(
        {.busName = PortalSettings::busName,
         .objectPath = PortalSettings::objectPath,
         .introspection = chooserIntrospection,
         .onCall =
             [](const std::string&, GVariant*, GDBusMethodInvocation* invocation) {
                 g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotAllowed",
                                                            "no");
             },
         .onGetProperty = [](const std::string& property) -> GVariant* {
             return property == "version" ? g_variant_new_uint32(3) : nullptr;
         }});
    ASSERT_TRUE(chooser.ok());
    EXPECT_EQ(availability.known(), false);
    clock->advance(platform::Seconds(61));
    Answered answered;
    availability.ask(answered.hear());
    ASSERT_TRUE(answered.await());
    EXPECT_EQ(answered.serves, true);
}

TEST(FileChooserAvailability, NoBusAtAll) {
    testkit::TempDir runtime;
    testkit::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testkit::ScopedEnv emptyRuntime("XDG_RUNTIME_DIR", runtime.path().string());
    FileChooserAvailability availability(FileChooserAvailability::sessionBus(), platform::Clock::system());
    EXPECT_EQ(availability.known(), false);
}

// What one chooser answered, once it did.
struct Chosen {
    std::optional<FileChooserRequest::Answer> answer;
    std::function<void(FileChooserRequest::Answer)> hear() {
        return [this](FileChooserRequest::Answer a) { answer = std::move(a); };
    }
    bool await() {
        return drainUntil([this] { return answer.has_value(); });
    }
};

// What a chooser asks reaches the portal as the desktop's chooser reads it, and the files it
// answers come back; a cancel comes back as such, with nothing chosen.
TEST(FileChooserRequest, AsksThePortalAndHearsItsAnswer) {
    if (const auto why = portalNotOurs()) GTEST_SKIP() << *why;
    using Outcome = FileChooserRequest::Answer::Outcome;
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());

    Chosen opened;
    auto open = FileChooserRequest::open({.multiple = true,
                                          .parentWindow = "x11:2a00007",
                                          .title = "Open Photos",
                                          .acceptLabel = "Open",
                                          .filters = {{"Images", {"*.png", "*.jpg"}}, {"All", {"*"}}},
                                          .currentFilter = 0},
                                         opened.hear());
    const auto asked = portal.awaitCall(1);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->method, "OpenFile");
    EXPECT_EQ(asked->title, "Open Photos");
    EXPECT_EQ(asked->acceptLabel, "Open");
    EXPECT_EQ(asked->parentWindow, "x11:2a00007");
    EXPECT_TRUE(asked->multiple);
    EXPECT_FALSE(asked->directory);
    EXPECT_TRUE(asked->modal);
    EXPECT_EQ(asked->filters, (std::vector<std::string>{"Images", "All"}));
    EXPECT_EQ(asked->currentFolder, "") << "an open chooser gets no folder";
    const fs::path chosen[] = {"/home/u/Café photos/a.png", "/home/u/Café photos/b b.jpg"};
    ASSERT_TRUE(portal.answer(1, {chosen[0], chosen[1]}));
    ASSERT_TRUE(opened.await());
    EXPECT_EQ(opened.answer->outcome, Outcome::chosen);
    EXPECT_EQ(opened.answer->paths, (std::vector<fs::path>{chosen[0], chosen[1]}));

    Chosen saved;
    auto save = FileChooserRequest::open({.save = true,
                                          .title = "Export Recipe",
                                          .currentFolder = "/home/u/Recipes",
                                          .currentName = "Web.pelorinrecipe"},
                                         saved.hear());
    const auto saving = portal.awaitCall(2);
    ASSERT_TRUE(saving);
    EXPECT_EQ(saving->method, "SaveFile");
    EXPECT_EQ(saving->currentFolder, "/home/u/Recipes");
    EXPECT_EQ(saving->currentName, "Web.pelorinrecipe");
    EXPECT_EQ(saving->parentWindow, "");
    ASSERT_TRUE(portal.answer(2, {}));
    ASSERT_TRUE(saved.await());
    EXPECT_EQ(saved.answer->outcome, Outcome::cancelled);
    EXPECT_TRUE(saved.answer->paths.empty());

    // Issue: a chooser that failed ("ended in some other way", a back end that could not show it)
    // was taken as the user's Cancel, and the command did nothing.
    Chosen failed;
    auto broken = FileChooserRequest::open({.directory = true, .title = "Open Folder"}, failed.hear());
    ASSERT_TRUE(portal.fail(3));
    ASSERT_TRUE(failed.await());
    EXPECT_EQ(failed.answer->outcome, Outcome::failed);
}

// A chooser closed by the program hears nothing after; one that finds
// no portal fails at once (the caller asks with its own chooser instead).
TEST(FileChooserRequest, ClosedHearsNothingAndNoPortalFails) {
    if (const auto why = portalNotOurs()) GTEST_SKIP() << *why;
    using Outcome = FileChooserRequest::Answer::Outcome;
    {
        Chosen nowhere;
        auto request = FileChooserRequest::open({.directory = true, .title = "Open Folder"}, nowhere.hear());
        ASSERT_TRUE(nowhere.await());
        EXPECT_EQ(nowhere.answer->outcome, Outcome::failed);
    }
    testkit::FakeFileChooser portal;
    ASSERT_TRUE(portal.ok());
    Chosen closed;
    auto first = FileChooserRequest::open({.title = "Open Folder"}, closed.hear());
    ASSERT_TRUE(portal.awaitCall(1));
    platform::markMainThread();
    first->close();
    // A later chooser's answer comes; the closed one's never does.
    Chosen later;
    auto second = FileChooserRequest::open({.title = "Open Folder"}, later.hear());
    ASSERT_TRUE(portal.answer(2, {"/srv"}));
    ASSERT_TRUE(later.await());
    EXPECT_EQ(later.answer->paths, std::vector<fs::path>{"/srv"});
    platform::drainMain();
    EXPECT_FALSE(closed.answer.has_value());
}

} // namespace
} // namespace pelorin::desktop
