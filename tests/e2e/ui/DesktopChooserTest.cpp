// The built pelorin with the desktop portal's file chooser (run under xvfb-session): a stand-in
// org.freedesktop.portal.FileChooser on the test's own bus answers as the desktop's chooser does,
// and the program, which picks the portal's chooser by itself when a portal serves the session,
// goes on with the folder or file it answered. What each chooser asked the portal is checked:
// its short title, its accept label, its folder and proposed name. The destination chooser, which
// proposes a folder the portal cannot open at, is Qt's own there. Windows are driven with
// xdotool; pictures go to PELORIN_SCREENSHOT_DIR/e2e.
#include "AgentClient.h"

#include "export/ExportOptions.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/FakeBusService.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "testkit/WindowPictures.h"
#include "testkit/XWindows.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using namespace pelorin;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;
namespace x = testkit::xwindows;
using namespace std::chrono_literals;

namespace {

// The portal's FileChooser, version 3 as the desktop's (Debian 12): each OpenFile or SaveFile
// call is recorded and answered with its request object, and the test answers the request as the
// chooser's user would, by the request's Response signal.
class FileChooserStandIn {
public:
    struct Asked {
        std::string method, parentWindow, title, acceptLabel, currentFolder, currentName;
        bool directory = false, multiple = false, modal = false;
        std::string sender, request;
    };

    FileChooserStandIn()
        : service_({.busName = "org.freedesktop.portal.Desktop",
                    .objectPath = "/org/freedesktop/portal/desktop",
                    .introspection = R"(<node><interface name="org.freedesktop.portal.FileChooser">
  <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)",
                    .onCall = [this](const std::string& method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation) { called(method, parameters, invocation); },
                    .onGetProperty = [](const std::string& property) -> GVariant* {
                        return property == "version" ? g_variant_new_uint32(3) : nullptr;
                    }}) {}

    ~FileChooserStandIn() {
        if (connection_) g_object_unref(connection_);
    }

    bool ok() const { return service_.ok(); }

    std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return asked_.size();
    }

    // The `n`-th call (from 1), once it came.
    std::optional<Asked> awaitCall(std::size_t n) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 2min, [&] { return asked_.size() >= n; })) return std::nullopt;
        return asked_[n - 1];
    }

    // Answers the `n`-th call with a chosen file or folder, once its caller listens on the request
    // (Qt subscribes to the request's Response only after the call returned it).
    bool answer(std::size_t n, const fs::path& chosen) {
        const auto asked = awaitCall(n);
        if (!asked || !awaitListener(*asked)) return false;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        const std::string uri = "file://" + chosen.string();
        const gchar* uris[] = {uri.c_str(), nullptr};
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
        return g_dbus_connection_emit_signal(connection_, asked->sender.c_str(), asked->request.c_str(),
                                             "org.freedesktop.portal.Request", "Response",
                                             g_variant_new("(ua{sv})", 0u, &results), nullptr) &&
               g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    void called(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        Asked a;
        a.method = method;
        GVariant* options = nullptr;
        const gchar *parent = nullptr, *title = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        a.parentWindow = parent;
        a.title = title;
        const gchar* text = nullptr;
        if (g_variant_lookup(options, "accept_label", "&s", &text)) a.acceptLabel = text;
        if (g_variant_lookup(options, "current_name", "&s", &text)) a.currentName = text;
        if (g_variant_lookup(options, "current_folder", "^&ay", &text)) a.currentFolder = text;
        gboolean flag = FALSE;
        if (g_variant_lookup(options, "directory", "b", &flag)) a.directory = flag;
        if (g_variant_lookup(options, "multiple", "b", &flag)) a.multiple = flag;
        if (g_variant_lookup(options, "modal", "b", &flag)) a.modal = flag;
        std::string token = "t";
        if (g_variant_lookup(options, "handle_token", "&s", &text)) token = text;
        g_variant_unref(options);
        a.sender = g_dbus_method_invocation_get_sender(invocation);
        std::string caller = a.sender.substr(1);
        for (char& c : caller)
            if (c == '.') c = '_';
        a.request = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", a.request.c_str()));
        std::lock_guard lock(mutex_);
        if (!connection_)
            connection_ = G_DBUS_CONNECTION(g_object_ref(g_dbus_method_invocation_get_connection(invocation)));
        asked_.push_back(a);
        changed_.notify_all();
    }

    // Whether the caller added a match rule for the request's path, by the bus's own account.
    bool awaitListener(const Asked& asked) {
        const auto until = std::chrono::steady_clock::now() + 1min;
        while (std::chrono::steady_clock::now() < until) {
            GVariant* rules = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules",
                                                          nullptr, G_VARIANT_TYPE("(a{sas})"), G_DBUS_CALL_FLAGS_NONE,
                                                          10000, nullptr, nullptr);
            bool listening = false;
            if (rules) {
                GVariant* all = g_variant_get_child_value(rules, 0);
                GVariant* mine = g_variant_lookup_value(all, asked.sender.c_str(), G_VARIANT_TYPE("as"));
                for (gsize i = 0; mine && i < g_variant_n_children(mine) && !listening; ++i) {
                    const gchar* rule = nullptr;
                    g_variant_get_child(mine, i, "&s", &rule);
                    listening = std::string(rule).find("'" + asked.request + "'") != std::string::npos;
                }
                if (mine) g_variant_unref(mine);
                g_variant_unref(all);
                g_variant_unref(rules);
            }
            if (listening) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Asked> asked_;
    GDBusConnection* connection_ = nullptr;
    testkit::FakeBusService service_; // last: its calls use the members above
};

bool awaitFile(const fs::path& path, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

::testing::AssertionResult shows(const std::string& window, const std::string& name) {
    return testkit::awaitXWindowShown(window, "e2e/" + name);
}

} // namespace

// Open Folder… asks the desktop's chooser (the portal), and the batch goes on with the folder it
// answered; the destination chooser is Qt's own, at "Enlarged" in that folder, and takes a new
// folder's name, typed or proposed, making it only when the batch is queued; Export Full
// Resolution… asks the portal to save in the photo's folder under the proposed name, and the
// export is written where the portal answered.
TEST(DesktopChooser, thePortalIsAskedWhatEachChooserAsksAndItsAnswerIsUsed) {
    testkit::TempHome home;
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    settings->set("firstLaunchDone", true);
    exporting::ExportOptions exact;
    exact.method = engine::ResampleMethod::exact;
    exact.sizeMode = engine::SizeMode::x2;
    exact.format = engine::ExportFormat::png;
    exact.formatFollowsSource = false;
    exact.save(*settings);
    testkit::PrivateBus bus;
    FileChooserStandIn portal;
    ASSERT_TRUE(portal.ok());
    // The program's own choice: a portal serves the session.
    testkit::ScopedEnv theme("QT_QPA_PLATFORMTHEME", std::nullopt);

    const fs::path batch = home.root() / "batch", out = home.root() / "out", saved = home.root() / "saved";
    testkit::writePng(batch / "one.png", {.width = 40, .height = 30});
    testkit::writePng(batch / "two.png", {.width = 30, .height = 40});
    // `out` is not made: the destination chooser takes a new folder's name.
    fs::create_directories(saved);

    auto program = AgentClient::spawn({AgentClient::binary()});
    ASSERT_TRUE(program.started());
    const auto main = x::awaitShown("^Pelorin$");
    ASSERT_TRUE(main) << "no main window; shown:\n" << x::describeShown();

    // Open Folder…: the portal's OpenFile, choosing a folder, with the chooser's title and prompt.
    ASSERT_TRUE(x::focus(*main));
    x::keys({"ctrl+shift+o"});
    const auto open = portal.awaitCall(1);
    ASSERT_TRUE(open) << "the portal was not asked; shown:\n" << x::describeShown();
    EXPECT_EQ(open->method, "OpenFile");
    EXPECT_EQ(open->title, "Open Folder");
    EXPECT_EQ(open->acceptLabel, "Choose");
    EXPECT_TRUE(open->directory);
    EXPECT_FALSE(open->multiple);
    EXPECT_TRUE(open->modal);
    EXPECT_EQ(open->currentFolder, "") << "the chooser proposes no folder";
    EXPECT_EQ(open->parentWindow.rfind("x11:", 0), 0u) << open->parentWindow;
    EXPECT_NE(open->parentWindow, "x11:0") << "attached to the main window";
    auto before = x::shown("^Pelorin$");
    ASSERT_TRUE(portal.answer(1, batch));

    // The batch goes on with the answered folder: subfolders, then the destination chooser, Qt's
    // own, since the portal cannot open at the "Enlarged" folder it proposes.
    const auto subfolders = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(subfolders) << "no subfolders question after the portal's answer; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*subfolders));
    x::keys({"Return"});
    const auto destination = x::awaitShown("^Destination Folder$");
    ASSERT_TRUE(destination) << "no destination chooser; shown:\n" << x::describeShown();
    EXPECT_TRUE(shows(*destination, "desktop-chooser-destination"));
    EXPECT_EQ(portal.calls(), 1u) << "the destination chooser went to the portal";
    ASSERT_TRUE(x::focus(*destination));
    x::keys({"ctrl+a"});
    x::type(out.string());
    before = x::shown("^Pelorin$");
    x::keys({"Return"});
    const auto naming = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(naming) << "no naming question; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*naming));
    x::keys({"Return"});
    const auto preflight = x::awaitShown("^Folder Preflight$");
    ASSERT_TRUE(preflight) << "no preflight sheet; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*preflight));
    x::keys({"Return"});
    EXPECT_TRUE(awaitFile(out / "one_80x60.png", 240s)) << "the answered folder's batch wrote nothing";
    EXPECT_TRUE(awaitFile(out / "two_60x80.png", 60s));

    // Again, Choose on the "Enlarged" the destination chooser proposes, and Cancel at the preflight:
    // no job, and no folder left in the photo folder.
    ASSERT_TRUE(x::focus(*main));
    before = x::shown("^Pelorin$");
    x::keys({"ctrl+shift+o"});
    ASSERT_TRUE(portal.answer(2, batch));
    const auto subfoldersAgain = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(subfoldersAgain) << "no subfolders question; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*subfoldersAgain));
    x::keys({"Return"});
    const auto proposing = x::awaitShown("^Destination Folder$");
    ASSERT_TRUE(proposing) << "no destination chooser; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*proposing));
    before = x::shown("^Pelorin$");
    x::keys({"Return"});
    const auto namingAgain = x::awaitShown("^Pelorin$", before);
    ASSERT_TRUE(namingAgain) << "Choose did not take the proposed folder; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*namingAgain));
    x::keys({"Return"});
    const auto preflightAgain = x::awaitShown("^Folder Preflight$");
    ASSERT_TRUE(preflightAgain) << "no preflight sheet; shown:\n" << x::describeShown();
    EXPECT_TRUE(shows(*preflightAgain, "desktop-chooser-preflight-enlarged"));
    ASSERT_TRUE(x::focus(*preflightAgain));
    x::keys({"Escape"});
    EXPECT_TRUE(x::awaitHidden(*preflightAgain)) << "Escape did not cancel the preflight";
    EXPECT_FALSE(fs::exists(batch / "Enlarged")) << "Cancel left the proposed folder behind";

    // Export Full Resolution…: the portal's SaveFile, in the photo's folder with the proposed name;
    // the export goes where the portal answered.
    const auto opened = AgentClient::run({(batch / "one.png").string()});
    EXPECT_EQ(opened.status, 0) << opened.error;
    const auto photo = x::awaitShown("^one\\.png$");
    ASSERT_TRUE(photo) << "the photo did not open; shown:\n" << x::describeShown();
    ASSERT_TRUE(x::focus(*photo));
    x::keys({"ctrl+e"});
    const auto save = portal.awaitCall(3);
    ASSERT_TRUE(save) << "the portal was not asked to save; shown:\n" << x::describeShown();
    EXPECT_EQ(save->method, "SaveFile");
    EXPECT_EQ(save->title, "Export Full Resolution");
    EXPECT_EQ(save->currentFolder, batch.string());
    EXPECT_EQ(save->currentName, "one_80x60.png");
    EXPECT_TRUE(save->modal);
    ASSERT_TRUE(portal.answer(3, saved / "chosen.png"));
    // Published whole under its name (it is staged under another).
    EXPECT_TRUE(awaitFile(saved / "chosen.png", 240s)) << "nothing written where the portal said";

    program.signal(SIGTERM);
    AgentClient::wait(program, 60);
}
