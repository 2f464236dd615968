// The built pelorin on a display of its own (run under xvfb-session), as a member of the desktop:
// a Files request that ends without a job ends the program, a launch by the bus for a call shows
// no window, "View Receipt" on a run's notice works after the run's program has quit (and, where
// the notification server cannot start Pelorin, reaches the run's program, which waits), a photo
// gone before its request is no question, a hand-over is answered while a question is up, and Quit
// while a photo still loads ends the program at once.
// Windows are found and driven with xdotool; pictures go to PELORIN_SCREENSHOT_DIR.
#include "AgentClient.h"

#include "filesmenu/FilesMenuIdentity.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "recipes/RecipeStore.h"
#include "testkit/FakeBusService.h"
#include "testkit/HoldPoints.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace pelorin;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The window came up, painted; its picture kept in PELORIN_SCREENSHOT_DIR/e2e.
::testing::AssertionResult shows(const std::string& window, const std::string& name) {
    return testkit::awaitXWindowShown(window, "e2e/" + name);
}

// On top of the others, for its picture (the display has no window manager to do it).
void raise(const std::string& window) {
    testkit::runProcess({"xdotool", "windowraise", window}, std::chrono::minutes(1));
}

// A home with a display: onboarded, Files menu store at hand.
struct DisplayHome {
    testkit::TempHome home;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(
        platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};

    DisplayHome() {
        settings->set("firstLaunchDone", true);
        exporting::ExportOptions exact;
        exact.method = engine::ResampleMethod::exact;
        exact.formatFollowsSource = true;
        store.setEnlargeOptions(exact, 2);
    }
    // The bus starts the built pelorin for com.pelorin.app (a bus started after this reads it).
    void serviceFile() const {
        testkit::writeText(home.dataHome() / "dbus-1" / "services" / "com.pelorin.app.service",
                           "[D-BUS Service]\nName=com.pelorin.app\nExec=" + AgentClient::binary() +
                               " --dbus-activated\n");
    }
};

GDBusConnection* connectTo(const testkit::PrivateBus& bus) {
    return g_dbus_connection_new_for_address_sync(bus.address().c_str(),
                                                  static_cast<GDBusConnectionFlags>(
                                                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

// The shell's notifications (org.gtk.Notifications) on the test's bus: every notice posted.
struct ShellNotices {
    struct Posted {
        std::string app, id, title, clickAction, target, buttonLabel, buttonAction;
    };
    std::mutex mutex;
    std::vector<Posted> posted;
    testkit::FakeBusService shell{
        {.busName = "org.gtk.Notifications",
         .objectPath = "/org/gtk/Notifications",
         .introspection = R"(<node><interface name="org.gtk.Notifications">
  <method name="AddNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  <method name="RemoveNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)",
         .onCall = [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
             if (method == "AddNotification") record(parameters);
             g_dbus_method_invocation_return_value(invocation, nullptr);
         }}};

    void record(GVariant* parameters) {
        const gchar *app = nullptr, *id = nullptr;
        GVariant* notice = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", &app, &id, &notice);
        Posted p{app, id};
        const gchar* text = nullptr;
        if (g_variant_lookup(notice, "title", "&s", &text)) p.title = text;
        if (g_variant_lookup(notice, "default-action", "&s", &text)) p.clickAction = text;
        if (g_variant_lookup(notice, "default-action-target", "&s", &text)) p.target = text;
        GVariant* buttons = g_variant_lookup_value(notice, "buttons", G_VARIANT_TYPE("aa{sv}"));
        if (buttons && g_variant_n_children(buttons) == 1) {
            GVariant* button = g_variant_get_child_value(buttons, 0);
            if (g_variant_lookup(button, "label", "&s", &text)) p.buttonLabel = text;
            if (g_variant_lookup(button, "action", "&s", &text)) p.buttonAction = text;
            g_variant_unref(button);
        }
        if (buttons) g_variant_unref(buttons);
        g_variant_unref(notice);
        std::lock_guard lock(mutex);
        posted.push_back(p);
    }
    std::vector<Posted> all() {
        std::lock_guard lock(mutex);
        return posted;
    }
    // Waits for a notice with this title.
    bool await(const std::string& title, int seconds = 300) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            for (const auto& p : all())
                if (p.title == title) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

int ownerPid(GDBusConnection* connection) {
    GVariant* v = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", "com.pelorin.app"), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!v) return -1;
    guint32 pid = 0;
    g_variant_get(v, "(u)", &pid);
    g_variant_unref(v);
    return static_cast<int>(pid);
}

} // namespace

// A Files request that ends without a job: the first-run prompt cancelled with Escape, or the
// error window of a folder run without a destination closed with Escape. Nothing is left to do
// and nothing is shown, so the program ends, within five seconds.
TEST(DesktopLifetime, aFilesRequestThatEndsWithoutAJobEndsTheProgram) {
    struct Case {
        const char* name;
        bool acknowledged;
        bool folder;
    };
    for (const Case& c : {Case{"first-run prompt", false, false}, Case{"error window", true, true}}) {
        SCOPED_TRACE(c.name);
        DisplayHome h;
        if (c.acknowledged) h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
        const fs::path in = h.home.root() / "in";
        testkit::writeJpeg(in / "a.jpg", {.width = 40, .height = 30});
        const std::string path = c.folder ? in.string() : (in / "a.jpg").string();
        auto program = AgentClient::spawn({AgentClient::binary(), "pelorin://enlarge?scale=2&path=" + path});
        ASSERT_TRUE(program.started());
        const auto window = testkit::xwindows::awaitShownBy(program.pid());
        ASSERT_TRUE(window) << "no window";
        EXPECT_TRUE(shows(*window, std::string("files-request-") + (c.folder ? "error" : "prompt")));
        ASSERT_TRUE(testkit::xwindows::focus(*window));
        testkit::xwindows::keys({"Escape"});
        // Ending by itself is the point; how fast is no test's business (a loaded machine is slow).
        const auto finished = AgentClient::wait(program, 60);
        EXPECT_EQ(finished.error.find("timed out"), std::string::npos) << "the program stayed with nothing to do";
        EXPECT_EQ(finished.status, 0) << finished.error;
        EXPECT_FALSE(fs::exists(in / "a_80x60.jpg"));
    }
}

// Nothing the user is looking at is taken away. One Pelorin gets two Files requests (Enlarge 2×,
// and the recipe "Web" handed over by a second launch), each with its first-run prompt; a third,
// the recipe "Print" on an empty folder, ends in its error window, whose "Set up options…" shows
// the Recipes window with the Edit Recipe sheet; a script's EnlargeImages call on the bus is
// answered meanwhile. Then the Enlarge run ends and posts its notice: the Web prompt, the Recipes
// window with its sheet and the program all stay, past the waits after a run and after a bus
// call. The Web prompt answered still starts its own run.
TEST(DesktopLifetime, aFilesRunEndingLeavesTheOtherPromptTheRecipesWindowAndTheProgram) {
    DisplayHome h;
    testkit::PrivateBus bus;
    ShellNotices notices;
    ASSERT_TRUE(notices.shell.ok());
    recipes::RecipeStore::directoryOverride.reset();
    for (const char* id : {"web", "print"}) {
        recipes::RecipeOutputDraft output;
        output.method = engine::ResampleMethod::exact;
        output.sizeMode = engine::SizeMode::x2;
        output.format = engine::ExportFormat::png;
        output.namingTemplate = "{source}-" + std::string(id);
        recipes::RecipeStore::save({id, id == std::string("web") ? "Web" : "Print", {output}, ""});
    }
    const fs::path in = h.home.root() / "in", empty = h.home.root() / "empty", out = h.home.root() / "out";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) testkit::writeJpeg(in / name, {.width = 40, .height = 30});
    fs::create_directories(empty);

    auto program = AgentClient::spawn(
        {AgentClient::binary(), "pelorin://enlarge?scale=2&path=" + (in / "a.jpg").string()});
    ASSERT_TRUE(program.started());
    const int pid = program.pid();
    const auto enlargePrompt = testkit::xwindows::awaitShownBy(pid);
    ASSERT_TRUE(enlargePrompt) << "no Enlarge prompt";
    // A window of this Pelorin that was not shown before.
    const auto next = [pid](const std::set<std::string>& before) -> std::optional<std::string> {
        const auto deadline = Clock::now() + std::chrono::minutes(2);
        while (Clock::now() < deadline) {
            for (const auto& id : testkit::xwindows::shownBy(pid))
                if (!before.count(id)) return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    };

    auto before = testkit::xwindows::shownBy(pid);
    const auto handed = AgentClient::run({"pelorin://recipe?id=web&path=" + (in / "b.jpg").string()}, 120);
    EXPECT_EQ(handed.status, 0) << handed.error;
    const auto webPrompt = next(before);
    ASSERT_TRUE(webPrompt) << "no Web prompt";
    EXPECT_TRUE(shows(*webPrompt, "two-prompts-web"));

    before = testkit::xwindows::shownBy(pid);
    EXPECT_EQ(AgentClient::run({"pelorin://recipe?id=print&path=" + empty.string()}, 120).status, 0);
    const auto error = next(before);
    ASSERT_TRUE(error) << "no error window for the empty folder";
    before = testkit::xwindows::shownBy(pid);
    ASSERT_TRUE(testkit::xwindows::focus(*error));
    testkit::xwindows::keys({"Return"}); // "Set up options…"
    ASSERT_TRUE(next(before)) << "no Recipes window";
    // The Recipes window, and its Edit Recipe sheet once it is up too.
    const auto sheetBy = Clock::now() + std::chrono::minutes(2);
    while (Clock::now() < sheetBy && testkit::xwindows::shownBy(pid).size() < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(testkit::xwindows::shownBy(pid).size(), 4u) << "no Edit Recipe sheet over the Recipes window; shown:\n"
                                                          << testkit::xwindows::describeShown();
    const auto recipesWindows = [&] {
        std::set<std::string> ids = testkit::xwindows::shownBy(pid);
        for (const auto& prompt : {*enlargePrompt, *webPrompt}) ids.erase(prompt);
        return ids;
    }();
    ASSERT_FALSE(recipesWindows.empty());
    for (const auto& id : recipesWindows) EXPECT_TRUE(shows(id, "recipes-under-runs-" + id));

    // A script's call, answered by this Pelorin while the prompts wait.
    GDBusConnection* connection = connectTo(bus);
    ASSERT_TRUE(connection);
    const auto owned = Clock::now() + std::chrono::minutes(1);
    while (ownerPid(connection) != pid && Clock::now() < owned)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(ownerPid(connection), pid);
    GError* callError = nullptr;
    const std::string arguments = "(['" + (in / "c.jpg").string() +
                                  "'], {'size': <'x2'>, 'method': <'exact'>, 'saveTo': <'" + out.string() + "'>})";
    GVariant* files = g_dbus_connection_call_sync(
        connection, "com.pelorin.app", "/com/pelorin/app", "com.pelorin.app.Intents", "EnlargeImages",
        g_variant_parse(G_VARIANT_TYPE("(asa{sv})"), arguments.c_str(), nullptr, nullptr, nullptr),
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 600000, nullptr, &callError);
    ASSERT_TRUE(files) << (callError ? callError->message : "");
    g_variant_unref(files);
    g_object_unref(connection);
    EXPECT_TRUE(fs::exists(out / "c_80x60.jpg"));

    // The Enlarge prompt answered: its run ends and posts its notice.
    ASSERT_TRUE(testkit::xwindows::focus(*enlargePrompt));
    testkit::xwindows::keys({"Return"});
    ASSERT_TRUE(notices.await("Enlarge 2×")) << "the Enlarge run posted no notice";
    EXPECT_TRUE(fs::exists(in / "a_80x60.jpg"));
    // Past every wait after work (at once after a run, five seconds after a bus call), all stays.
    const auto watchUntil = Clock::now() + std::chrono::seconds(7);
    while (Clock::now() < watchUntil) {
        ASSERT_TRUE(program.running()) << "the program ended under its windows";
        const auto shown = testkit::xwindows::shownBy(pid);
        EXPECT_TRUE(shown.count(*webPrompt)) << "the Web prompt went";
        for (const auto& id : recipesWindows) EXPECT_TRUE(shown.count(id)) << "a Recipes window went";
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    raise(*webPrompt);
    EXPECT_TRUE(shows(*webPrompt, "web-prompt-after-enlarge-run"));
    for (const auto& id : recipesWindows) EXPECT_TRUE(shows(id, "recipes-after-enlarge-run-" + id));

    // The Web prompt answered: its own run, its own notice; the Recipes window still holds.
    ASSERT_TRUE(testkit::xwindows::focus(*webPrompt));
    testkit::xwindows::keys({"Return"});
    ASSERT_TRUE(notices.await("Web")) << "the Web run posted no notice";
    EXPECT_TRUE(fs::exists(in / "b-web.png"));
    EXPECT_TRUE(program.running());
    program.signal(SIGTERM);
    EXPECT_EQ(AgentClient::wait(program, 60).status, 143);
}

// The bus starts Pelorin for GetRecipes on a desktop with a display: it answers, shows no window
// and ends by itself.
TEST(DesktopLifetime, aBusActivationForRecipesShowsNoWindowAndEnds) {
    DisplayHome h;
    h.serviceFile();
    testkit::PrivateBus bus;
    GDBusConnection* connection = connectTo(bus);
    ASSERT_TRUE(connection);
    GError* error = nullptr;
    GVariant* recipes = g_dbus_connection_call_sync(connection, "com.pelorin.app", "/com/pelorin/app",
                                                    "com.pelorin.app.Intents", "GetRecipes", nullptr,
                                                    G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, 120000, nullptr,
                                                    &error);
    ASSERT_TRUE(recipes) << (error ? error->message : "");
    g_variant_unref(recipes);
    const int pid = ownerPid(connection);
    ASSERT_GT(pid, 0);
    // Past the launch's resolution (0.35 s, and 1.15 s more for a launch that is not the
    // default one) and then some: still no window.
    const auto watchUntil = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < watchUntil && ::kill(pid, 0) == 0) {
        EXPECT_EQ(testkit::xwindows::shownBy(pid), std::set<std::string>{});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(testkit::awaitProcessEnd(pid, std::chrono::minutes(2))) << "the program stayed";
    g_object_unref(connection);
}

// A Files run posts its notice through the shell's notifications (org.gtk.Notifications) and its
// program quits. "View Receipt" then reaches Pelorin as the shell sends it, ActivateAction on the
// application's bus name: the bus starts Pelorin again, which shows the run's receipt sheet.
TEST(DesktopLifetime, viewReceiptAfterTheRunsProgramQuitShowsTheReceipt) {
    DisplayHome h;
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    h.serviceFile();
    testkit::PrivateBus bus;

    ShellNotices notices;
    ASSERT_TRUE(notices.shell.ok());

    // One photo and one file that is not a photo: the receipt has a reason to show.
    const fs::path photo = h.home.root() / "in" / "harbour.jpg", notes = h.home.root() / "in" / "notes.txt";
    testkit::writeJpeg(photo, {.width = 40, .height = 30});
    testkit::writeText(notes, "not a photo");
    const auto run = AgentClient::run({"pelorin://enlarge?scale=2&path=" + photo.string() + "&path=" + notes.string()});
    EXPECT_EQ(run.status, 2) << run.error; // partial: the photo enlarged, the notes asked for and failed
    EXPECT_TRUE(fs::exists(photo.parent_path() / "harbour_80x60.jpg"));
    // Sent before the program quit; it may reach the shell a little later on a busy machine.
    ASSERT_TRUE(notices.await("Enlarge 2×")) << "no notice";
    const auto posted = notices.all();
    ASSERT_EQ(posted.size(), 1u);
    const ShellNotices::Posted notice = posted[0];
    EXPECT_EQ(notice.app, "com.pelorin.app");
    EXPECT_EQ(notice.title, "Enlarge 2×");
    EXPECT_EQ(notice.clickAction, "app.view-receipt");
    EXPECT_EQ(notice.buttonLabel, "View Receipt");
    EXPECT_EQ(notice.buttonAction, "app.view-receipt");
    EXPECT_EQ(notice.target, notice.id);

    GDBusConnection* connection = connectTo(bus);
    ASSERT_TRUE(connection);
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameters, "v", g_variant_new_string(notice.target.c_str()));
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    GVariant* answered = g_dbus_connection_call_sync(connection, "com.pelorin.app", "/com/pelorin/app",
                                                     "org.freedesktop.Application", "ActivateAction",
                                                     g_variant_new("(sava{sv})", "view-receipt", &parameters,
                                                                   &platformData),
                                                     nullptr, G_DBUS_CALL_FLAGS_NONE, 120000, nullptr, &error);
    ASSERT_TRUE(answered) << (error ? error->message : "");
    g_variant_unref(answered);
    const int pid = ownerPid(connection);
    ASSERT_GT(pid, 0);
    const auto sheet = testkit::xwindows::awaitShownBy(pid, "Enlarge 2×");
    EXPECT_TRUE(sheet) << "no receipt sheet";
    if (sheet) EXPECT_TRUE(shows(*sheet, "view-receipt-after-quit"));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(testkit::awaitProcessEnd(pid, std::chrono::minutes(1)));
    g_object_unref(connection);
}

// A Files run started with Pelorin closed, on a desktop whose notification server is not GNOME
// Shell's and sends a notice's signals only to the connection that posted it (as dunst does), so
// that no new Pelorin can be started for "View Receipt": the run's program stays, windowless, while
// its notice is up. "View Receipt" chosen 10 s after the run shows the run's receipt; meanwhile a
// plain launch is handed to that program, which shows its main window, and SIGTERM still ends it.
// A notice closed (expired or dismissed) ends the program by itself. With no window manager and
// under metacity.
class NoticeAfterTheRun : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) != "metacity") return;
        if (!testkit::xwindows::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
        ASSERT_TRUE(testkit::xwindows::startMetacity(manager));
    }
    void TearDown() override {
        if (!manager) return;
        manager->signal(SIGTERM);
        manager->wait(std::chrono::minutes(1));
    }
    std::string picture(const std::string& name) const { return "notice-after-the-run-" + name + "-" + GetParam(); }
    std::optional<testkit::Process> manager;
};

TEST_P(NoticeAfterTheRun, viewReceiptReachesTheRunsProgramWhereNoOtherCanBeStarted) {
    for (const bool viewReceipt : {true, false}) {
        SCOPED_TRACE(viewReceipt ? "View Receipt" : "the notice closed");
        DisplayHome h;
        h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
        testkit::PrivateBus bus;
        testkit::NotificationTestServer server({.signalsToPosterOnly = true, .name = "dunst"});
        ASSERT_TRUE(server.running());
        const fs::path photo = h.home.root() / "in" / "harbour.jpg";
        testkit::writeJpeg(photo, {.width = 40, .height = 30});
        auto program = AgentClient::spawn({AgentClient::binary(), "pelorin://enlarge?scale=2&path=" + photo.string()});
        ASSERT_TRUE(program.started());
        const int pid = program.pid();
        ASSERT_TRUE(server.waitForCalls(1)) << "no notice";
        const auto notice = server.calls()[0];
        EXPECT_EQ(notice.summary, "Enlarge 2×");
        EXPECT_EQ(notice.actions,
                  (std::vector<std::string>{"default", "", "com.pelorin.finderRun.viewReceipt", "View Receipt"}));
        EXPECT_TRUE(fs::exists(photo.parent_path() / "harbour_80x60.jpg"));

        if (!viewReceipt) {
            server.emitNotificationClosed(notice.id, 1);
            const auto finished = AgentClient::wait(program, 120);
            EXPECT_EQ(finished.error.find("timed out"), std::string::npos) << "the program stayed after its notice";
            EXPECT_EQ(finished.status, 0) << finished.error;
            continue;
        }
        // The user comes back to the notice a while after the run: a program that ended at its run's
        // end (within a few seconds) is gone by then.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ASSERT_TRUE(program.running()) << "the run's program ended: nobody hears “View Receipt”";
        EXPECT_EQ(testkit::xwindows::shownBy(pid), std::set<std::string>{}) << "it waits without a window";
        server.emitActionInvoked(notice.id, "com.pelorin.finderRun.viewReceipt");
        const auto sheet = testkit::xwindows::awaitShownBy(program, "Enlarge 2×");
        ASSERT_TRUE(sheet) << "no receipt sheet; shown:\n" << testkit::xwindows::describeShown();
        EXPECT_TRUE(shows(*sheet, picture("receipt")));

        // A plain launch meanwhile: that program takes it and shows its main window.
        const auto before = testkit::xwindows::shownBy(pid);
        const auto handed = AgentClient::run({}, 120);
        EXPECT_EQ(handed.status, 0) << handed.error;
        const auto main = testkit::xwindows::awaitShownBy(program, "Pelorin", before);
        EXPECT_TRUE(main) << "no main window; shown:\n" << testkit::xwindows::describeShown();
        program.signal(SIGTERM);
        EXPECT_EQ(AgentClient::wait(program, 60).status, 143);
    }
}

// The same road told to stop at each of its steps (waiting windowless for the notice's answer, the
// receipt up, the main window handed over beside it) by SIGTERM, SIGINT and Quit: the program ends
// as asked, with the signal's status or 0, never by a crash, whatever still ticks as it ends (the
// Export Queue reloads itself every second). A machine as loaded as CI's widens every window of the
// ending.
TEST_P(NoticeAfterTheRun, stoppedAtEveryStepItEndsAsAsked) {
    enum class Step { waiting, receipt, mainWindow };
    struct Way {
        const char* name;
        int signal; // 0: Quit, Ctrl+Q in the window in front
    };
    for (const auto& [step, stepName] :
         {std::pair{Step::waiting, "waiting for the notice's answer"}, std::pair{Step::receipt, "the receipt up"},
          std::pair{Step::mainWindow, "the main window beside it"}})
        for (const Way way : {Way{"SIGTERM", SIGTERM}, Way{"SIGINT", SIGINT}, Way{"Quit", 0}}) {
            // Without a window there is nothing to quit from.
            if (step == Step::waiting && !way.signal) continue;
            SCOPED_TRACE(std::string(way.name) + ", " + stepName);
            DisplayHome h;
            h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
            testkit::PrivateBus bus;
            testkit::NotificationTestServer server({.signalsToPosterOnly = true, .name = "dunst"});
            ASSERT_TRUE(server.running());
            const fs::path photo = h.home.root() / "in" / "harbour.jpg";
            testkit::writeJpeg(photo, {.width = 40, .height = 30});
            auto program = AgentClient::spawn(
                {AgentClient::binary(), "pelorin://enlarge?scale=2&path=" + photo.string()});
            ASSERT_TRUE(program.started());
            ASSERT_TRUE(server.waitForCalls(1)) << "no notice";
            const auto notice = server.calls()[0];
            std::optional<std::string> front;
            if (step != Step::waiting) {
                server.emitActionInvoked(notice.id, "com.pelorin.finderRun.viewReceipt");
                front = testkit::xwindows::awaitShownBy(program, "Enlarge 2×");
                ASSERT_TRUE(front) << "no receipt sheet; shown:\n" << testkit::xwindows::describeShown();
            }
            if (step == Step::mainWindow) {
                const auto before = testkit::xwindows::shownBy(program.pid());
                const auto handed = AgentClient::run({}, 120);
                EXPECT_EQ(handed.status, 0) << handed.error;
                front = testkit::xwindows::awaitShownBy(program, "Pelorin", before);
                ASSERT_TRUE(front) << "no main window; shown:\n" << testkit::xwindows::describeShown();
            }
            if (way.signal) {
                program.signal(way.signal);
            } else {
                ASSERT_TRUE(testkit::xwindows::focus(*front));
                testkit::xwindows::keys({"ctrl+q"});
            }
            const auto ended = AgentClient::wait(program, 120);
            EXPECT_EQ(ended.error.find("timed out"), std::string::npos) << "it did not end";
            EXPECT_EQ(ended.status, way.signal ? 128 + way.signal : 0) << ended.error;
        }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, NoticeAfterTheRun, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

// The Files menu's URL naming a photo deleted after the menu showed it and a link to nothing, on a
// desktop: nothing is asked (no alert about the export queue, whose file is fine), the other
// photo is enlarged, and the program ends by itself once the run is done, partial. The receipt
// says why of each.
TEST(DesktopLifetime, aPhotoGoneBeforeTheRequestIsFailedAloneWithoutAQuestion) {
    DisplayHome h;
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    const fs::path in = h.home.root() / "in";
    testkit::writeJpeg(in / "a.jpg", {.width = 40, .height = 30});
    fs::create_symlink(in / "moved.jpg", in / "nothing.jpg");
    auto program = AgentClient::spawn(
        {AgentClient::binary(), "pelorin://enlarge?scale=2&path=" + (in / "a.jpg").string() +
                                    "&path=" + (in / "gone.jpg").string() + "&path=" + (in / "nothing.jpg").string()});
    ASSERT_TRUE(program.started());
    // A question would hold the program until someone answered it: ending is the point.
    const auto finished = AgentClient::wait(program, 600);
    EXPECT_EQ(finished.error.find("timed out"), std::string::npos) << "the program waited; shown:\n"
                                                                   << testkit::xwindows::describeShown();
    EXPECT_EQ(finished.status, 2) << finished.error;
    EXPECT_TRUE(fs::exists(in / "a_80x60.jpg"));
    const auto receipts = filesmenu::FilesRunReceiptStore(h.settings).all();
    ASSERT_EQ(receipts.size(), 1u);
    // Both failed, in the order handed over.
    EXPECT_EQ(receipts[0].reasons,
              (std::vector<std::string>{
                  "gone.jpg: “gone.jpg” is no longer there: it was moved, renamed or deleted after it was chosen.",
                  "nothing.jpg: “nothing.jpg” is a link to something that is not there, so it was not read."}));
}

// Quit (Ctrl+Q) while a tab's photo still loads, held where a huge photo is hashed and decoded for
// seconds: the program ends at once and with status 0. It neither waits for that work nor tears
// down under it what the work uses (OpenSSL's state, which that very load was first to use).
TEST(DesktopLifetime, quitWhileAPhotoStillLoadsEndsAtOnce) {
    DisplayHome h;
    const fs::path photo = h.home.root() / "in" / "panorama.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    testkit::HoldPoints hold({"source.decode"});
    auto program = AgentClient::spawn({AgentClient::binary(), photo.string()});
    ASSERT_TRUE(program.started());
    const auto window = testkit::xwindows::awaitShownBy(program, "panorama.png");
    ASSERT_TRUE(window) << "no document window; shown:\n" << testkit::xwindows::describeShown();
    ASSERT_TRUE(hold.awaitReached("source.decode"));
    ASSERT_TRUE(testkit::xwindows::focus(*window));
    testkit::xwindows::keys({"ctrl+q"});
    // The load never goes on by itself: a program that waits for it does not end.
    const bool ended = program.awaitEnd(std::chrono::minutes(1));
    // What the program still shows says whether it asked, or never took the key.
    const std::string shownMeanwhile = ended ? std::string() : testkit::xwindows::describeShown();
    // Let go, the load meets whatever the ending tore down meanwhile.
    hold.release();
    const auto finished = AgentClient::wait(program, 120);
    EXPECT_TRUE(ended) << "Quit waited for the photo still loading; shown:\n" << shownMeanwhile;
    EXPECT_EQ(finished.status, 0) << finished.error;
}

// Runs only inside the namespace aHandOverIsAnsweredWhileAQuestionIsUp makes.
TEST(DesktopLifetime, HandOverChild) {
    if (!std::getenv("PELORIN_HANDOVER_CHILD"))
        GTEST_SKIP() << "run in a private mount namespace by aHandOverIsAnsweredWhileAQuestionIsUp";
    DisplayHome h;
    h.store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    testkit::PrivateBus bus;
    const fs::path in = h.home.root() / "in";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) testkit::writeJpeg(in / name, {.width = 40, .height = 30});
    // A full data folder: the export queue truly cannot be saved, and Pelorin asks what to do.
    const fs::path data = platform::paths::appSupport();
    ASSERT_TRUE(testkit::mountTmpfs(data, 64 * 1024)) << "mount: " << std::strerror(errno);
    {
        std::ofstream filler(data / "filler", std::ios::binary);
        const std::string block(4096, '\0');
        while (filler.write(block.data(), block.size())) {}
    }
    const auto url = [&](const char* name) { return "pelorin://enlarge?scale=2&path=" + (in / name).string(); };
    auto program = AgentClient::spawn({AgentClient::binary(), url("a.jpg")});
    ASSERT_TRUE(program.started());
    const int pid = program.pid();
    const auto question = testkit::xwindows::awaitShownBy(pid, "Pelorin");
    ASSERT_TRUE(question) << "no question; shown:\n" << testkit::xwindows::describeShown();
    EXPECT_TRUE(shows(*question, "queue-question-under-hand-overs"));

    // The desktop's open (org.freedesktop.Application.Open, as `gio open` sends it) is answered
    // while the question waits for the user; so is a second launch handing its URL to this one.
    GDBusConnection* connection = connectTo(bus);
    ASSERT_TRUE(connection);
    const auto owned = Clock::now() + std::chrono::minutes(1);
    while (ownerPid(connection) != pid && Clock::now() < owned)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(ownerPid(connection), pid);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", url("b.jpg").c_str());
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    // Bounded only against a hang: a program that waits for the question's answer never replies.
    GVariant* answered = g_dbus_connection_call_sync(connection, "com.pelorin.app", "/com/pelorin/app",
                                                     "org.freedesktop.Application", "Open",
                                                     g_variant_new("(asa{sv})", &uris, &platformData), nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 300000, nullptr, &error);
    EXPECT_TRUE(answered) << (error ? error->message : "");
    if (answered) g_variant_unref(answered);
    g_clear_error(&error);
    g_object_unref(connection);
    const auto handed = AgentClient::run({url("c.jpg")}, 300);
    EXPECT_EQ(handed.status, 0) << handed.error;
    EXPECT_TRUE(testkit::xwindows::shownBy(pid).count(*question)) << "the question went unanswered";

    program.signal(SIGTERM);
    EXPECT_EQ(AgentClient::wait(program, 60).status, 143);
    EXPECT_TRUE(testkit::unmount(data));
}

// A hand-over is answered as soon as the running Pelorin takes it, before anything it leads to
// asks the user: a question already up (the export queue cannot be saved) holds neither the
// desktop's open nor a second launch.
TEST(DesktopLifetime, aHandOverIsAnsweredWhileAQuestionIsUp) {
    const auto status = testkit::inMountNamespace("DesktopLifetime.HandOverChild", {"PELORIN_HANDOVER_CHILD=1"});
    if (!status) GTEST_SKIP() << "no private mount namespace can be made here (unshare(1), user namespaces)";
    EXPECT_EQ(*status, 0) << "the child's failures are in its output above";
}
